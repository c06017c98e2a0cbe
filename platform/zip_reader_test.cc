/*
 * Tests ZipReader on archives that BuildTestZip makes in memory. OpenOk and OpenError open an
 * archive, and ReadAll drains one entry and records its content and final error. Damage is made in
 * two ways: the builder is given a false value for a field, or a good archive is patched at
 * offsets taken from TestZipLayout. Many tests compare whole error texts, so rewording a message
 * in the reader means changing it here too.
 */
#include "platform/zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/zip_builder.h"

namespace orvanto {
namespace {

// The maker's system is in the high byte, which is the only part ZipEntryMode looks at; kUnix is 3
// * 256 + 30 = 798.
constexpr uint16_t kUnix = 3 << 8 | 30;
constexpr uint16_t kMsDos = 0 << 8 | 20;
constexpr uint16_t kNtfs = 10 << 8 | 20;
constexpr uint16_t kVfat = 14 << 8 | 20;
constexpr uint16_t kMacOs = 19 << 8 | 20;

// Returns null after recording the failure, so callers need an ASSERT_TRUE before they use the
// result. The message after << is evaluated only on failure, so error() is not called on a good
// result.
std::unique_ptr<ZipReader> OpenOk(std::string zip) {
  Result<std::unique_ptr<ZipReader>> reader = ZipReader::Open(NewMemoryFile(std::move(zip)));
  EXPECT_TRUE(reader.ok()) << reader.error().message();
  return reader ? std::move(*reader) : nullptr;
}

// Gives "(opened)" instead of an error when the archive opens, so one string comparison covers
// both outcomes.
std::string OpenError(std::string zip) {
  Result<std::unique_ptr<ZipReader>> reader = ZipReader::Open(NewMemoryFile(std::move(zip)));
  return reader ? "(opened)" : reader.error().message();
}

// The content read in pieces of `piece` bytes, and the error that ended it.
struct ReadOutcome {
  std::string content;
  std::string error;
};

// The prefix "open: " tells errors of OpenEntry from those of Read. Content that came before an
// error is kept, so tests can check how much was handed out first. `piece` must not be 0, as a
// read of size 0 returns 0 and would pass for the end.
ReadOutcome ReadAll(ZipReader& zip, const ZipEntry& entry, size_t piece = 64 * 1024) {
  ReadOutcome out;
  Result<std::unique_ptr<ZipEntryReader>> reader = zip.OpenEntry(entry);
  if (!reader) {
    out.error = "open: " + reader.error().message();
    return out;
  }
  std::string buffer(piece, '\0');
  for (;;) {
    Result<size_t> n = (*reader)->Read(buffer.data(), buffer.size());
    if (!n) {
      out.error = n.error().message();
      // Failed once, failed for good.
      Result<size_t> again = (*reader)->Read(buffer.data(), buffer.size());
      EXPECT_FALSE(again.ok());
      return out;
    }
    if (*n == 0) return out;
    EXPECT_LE(*n, piece);
    out.content.append(buffer.data(), *n);
  }
}

// Bytes that compress poorly and are easy to tell apart.
std::string Noise(size_t size, uint32_t seed) {
  // The same size and seed give the same bytes, since the unsigned arithmetic wraps the same way
  // each time. DamagedDeflateData builds its content twice and relies on this.
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245 + 12345;
    // Takes higher bits because the low ones are regular: with an odd factor and an odd addend the
    // lowest bit just alternates.
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// The local records keep the order of the list while the directory is written as 2, 0, 1, so a
// reader that went by position in the file would fail here.
TEST(ZipReaderTest, ListsEntriesInCentralDirectoryOrder) {
  TestZipLayout layout;
  const std::string zip = BuildTestZip(
      {
          {.name = "first.txt", .content = "one"},
          {.name = "dir/", .content = "", .method = 0, .external_attributes = 040755u << 16},
          {.name = "dir/second.bin", .content = std::string(1000, 'x')},
      },
      {.central_order = {2, 0, 1}}, &layout);
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  const std::vector<ZipEntry>& entries = reader->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "dir/second.bin");
  EXPECT_EQ(entries[1].name, "first.txt");
  EXPECT_EQ(entries[2].name, "dir/");

  // The entry names no method, so this also pins down that the builder deflates by default.
  EXPECT_EQ(entries[0].method, kZipDeflated);
  EXPECT_EQ(entries[0].uncompressed_size, 1000u);
  EXPECT_LT(entries[0].compressed_size, 100u);
  // The entry listed first is the third in the file, hence index 2 in the layout.
  EXPECT_EQ(entries[0].local_header_offset, layout.local_headers[2]);
  EXPECT_EQ(entries[0].mode, 0644u);
  EXPECT_EQ(entries[1].crc32, 0x7A6C86F1u);  // CRC-32 of "one"
  EXPECT_EQ(entries[1].local_header_offset, 0u);
  EXPECT_EQ(entries[2].method, kZipStored);
  EXPECT_TRUE(entries[2].IsDir());
  // The type bits 040000 turn into kZipModeDir and 0755 stays; the trailing slash asks for the
  // same flag.
  EXPECT_EQ(entries[2].mode, kZipModeDir | 0755);

  EXPECT_EQ(ReadAll(*reader, entries[0]).content, std::string(1000, 'x'));
  EXPECT_EQ(ReadAll(*reader, entries[1]).content, "one");
  EXPECT_EQ(ReadAll(*reader, entries[2]).content, "");
}

TEST(ZipReaderTest, StoredAndDeflatedContentInAnyPieceSize) {
  // The noise hardly shrinks, so the deflated entry needs several refills of the 64 KiB input
  // buffer. The run of z does the opposite: a little input yields far more output than one small
  // read can take.
  const std::string big = Noise(300 * 1024, 7) + std::string(200 * 1024, 'z');
  const std::string zip = BuildTestZip({
      {.name = "stored.bin", .content = big, .method = 0},
      {.name = "deflated.bin", .content = big},
      {.name = "empty-stored", .content = "", .method = 0},
      {.name = "empty-deflated", .content = ""},
      {.name = "descriptor.txt", .content = "sizes come after the data", .data_descriptor = true},
  });
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  // 1 MiB holds the whole 500 KiB at once, 64 KiB equals the reader's input buffer, and 4093 and 7
  // do not divide it, so pieces and refills end at different places.
  for (size_t piece : {size_t{1} << 20, size_t{64} * 1024, size_t{4093}, size_t{7}}) {
    SCOPED_TRACE(piece);
    const std::vector<ZipEntry>& e = reader->entries();
    EXPECT_EQ(ReadAll(*reader, e[0], piece).content, big);
    EXPECT_EQ(ReadAll(*reader, e[1], piece).content, big);
    // No error means that the size and CRC-32 of the empty content were checked and matched.
    EXPECT_EQ(ReadAll(*reader, e[2], piece).error, "");
    EXPECT_EQ(ReadAll(*reader, e[3], piece).error, "");
    EXPECT_EQ(ReadAll(*reader, e[4], piece).content, "sizes come after the data");
  }
}

// The 32-bit fields of the directory hold placeholders here, and the real values come from the
// extra fields and the ZIP64 end record. The comment puts the end record some way before the end
// of the file, so the locator must be found relative to that record.
TEST(ZipReaderTest, Zip64RecordsAndExtraFields) {
  const std::string zip = BuildTestZip(
      {
          {.name = "a.txt", .content = "alpha", .method = 0},
          {.name = "b/", .content = "", .method = 0, .external_attributes = 040700u << 16},
          {.name = "b/c.txt", .content = std::string(5000, 'c')},
          {.name = "d.txt", .content = "delta", .data_descriptor = true},
      },
      {.zip64 = true, .comment = "zip64 archive"});
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  const std::vector<ZipEntry>& e = reader->entries();
  ASSERT_EQ(e.size(), 4u);
  // 5 and not 0xFFFFFFFF shows that the placeholder was replaced.
  EXPECT_EQ(e[0].uncompressed_size, 5u);
  EXPECT_EQ(e[0].compressed_size, 5u);
  EXPECT_EQ(e[0].local_header_offset, 0u);
  EXPECT_GT(e[1].local_header_offset, 0u);
  EXPECT_EQ(e[1].mode, kZipModeDir | 0700);
  EXPECT_EQ(e[2].uncompressed_size, 5000u);
  EXPECT_EQ(ReadAll(*reader, e[0]).content, "alpha");
  EXPECT_EQ(ReadAll(*reader, e[2]).content, std::string(5000, 'c'));
  EXPECT_EQ(ReadAll(*reader, e[3]).content, "delta");
}

// The patched field lies after the 46 fixed bytes of the central header, the 5 of the name and the
// 2 of the block's id.
TEST(ZipReaderTest, Zip64ValuesMissingFromTheExtraField) {
  TestZipLayout layout;
  std::string zip = BuildTestZip({{.name = "a.txt", .content = "alpha"}}, {.zip64 = true}, &layout);
  // The extra field's data size, cut from 24 to 16: no room for the offset.
  PatchU16(zip, layout.central_headers[0] + 46 + 5 + 2, 16);
  // The 16 bytes that remain serve the two sizes, and the offset finds nothing. One such entry
  // makes the whole archive fail to open.
  EXPECT_EQ(OpenError(zip), "ZIP 压缩包无效: 条目 \"a.txt\" 缺少完整的 ZIP64 扩展字段");
}

// Runs each case twice, first through ZipEntryMode alone and then through an archive, which also
// covers reading the maker and the attributes from the directory header.
TEST(ZipReaderTest, ModesFromTheMaker) {
  struct Case {
    uint16_t made_by;
    uint32_t attributes;
    std::string name;
    uint32_t mode;
  };
  // Unix modes are octal and shifted into the high half, while the MS-DOS bits sit in the low
  // byte. In 0x21 only 0x01 matters, so 0666 loses its write bits and becomes 0444.
  const Case cases[] = {
      {kUnix, 0100755u << 16, "run.sh", 0755},
      {kUnix, 0100444u << 16, "ro.txt", 0444},
      {kUnix, 0104755u << 16, "setuid", 0755},
      {kUnix, 040755u << 16, "dir", kZipModeDir | 0755},
      {kUnix, 0120777u << 16, "link", kZipModeSymlink | 0777},
      {kUnix, 0, "no-mode", 0},
      {kUnix, 0100644u << 16, "named-dir/", kZipModeDir | 0644},
      {kMacOs, 0100600u << 16, "mac.txt", 0600},
      {kMacOs, 040700u << 16, "mac-dir", kZipModeDir | 0700},
      {kMsDos, 0x20, "archive-bit.txt", 0666},
      {kMsDos, 0x21, "read-only.txt", 0444},
      {kMsDos, 0x10, "dos-dir", kZipModeDir | 0777},
      {kMsDos, 0x11, "dos-ro-dir", kZipModeDir | 0555},
      {kMsDos, 0, "dos-dir/", kZipModeDir | 0666},
      // MS-DOS makers' high attribute bits are no Unix mode.
      {kMsDos, (0100755u << 16) | 0x01, "dos-high-bits", 0444},
      {kNtfs, 0x01, "ntfs-ro", 0444},
      {kNtfs, 0x20, "ntfs", 0666},
      {kVfat, 0x01, "vfat-ro", 0444},
      {kVfat, 0x10, "vfat-dir", kZipModeDir | 0777},
      // Other makers (Amiga, classic Macintosh, MVS): no permission bits.
      {1 << 8, 0100644u << 16, "amiga", 0},
      {7 << 8, 0x20, "classic-mac", 0},
      {11 << 8, 0x10, "mvs", 0},
      {11 << 8, 0, "mvs-dir/", kZipModeDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZipEntryMode(c.made_by, c.attributes, c.name), c.mode);
  }

  // The same through an archive's directory.
  std::vector<TestZipEntry> entries;
  for (const Case& c : cases)
    entries.push_back({.name = c.name, .content = "", .made_by = c.made_by, .external_attributes = c.attributes});
  std::unique_ptr<ZipReader> reader = OpenOk(BuildTestZip(entries));
  ASSERT_TRUE(reader);
  // The sizes must match before the loop below indexes both lists with the same i.
  ASSERT_EQ(reader->entries().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(reader->entries()[i].mode, cases[i].mode) << cases[i].name;
}

// The archive itself opens and lists all four entries. The refusal comes from OpenEntry, before
// any data is decoded, so the placeholder data never reaches zlib and the last entry stays
// readable.
TEST(ZipReaderTest, UnsupportedMethodsAndEncryptionFailToOpen) {
  const std::string zip = BuildTestZip({
      {.name = "bzip2.bin", .content = "x", .method = 12, .data = std::string("BZh91AY&SY")},
      {.name = "lzma.bin", .content = "x", .method = 14, .data = std::string("....")},
      {.name = "secret.txt", .content = "x", .method = 0, .flags = 0x0001},
      {.name = "fine.txt", .content = "fine"},
  });
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  const std::vector<ZipEntry>& e = reader->entries();
  EXPECT_EQ(ReadAll(*reader, e[0]).error, "open: ZIP 条目 \"bzip2.bin\" 使用了不支持的压缩方式 12");
  EXPECT_EQ(ReadAll(*reader, e[1]).error, "open: ZIP 条目 \"lzma.bin\" 使用了不支持的压缩方式 14");
  EXPECT_EQ(ReadAll(*reader, e[2]).error, "open: ZIP 条目 \"secret.txt\" 已加密，无法解压");
  EXPECT_EQ(ReadAll(*reader, e[3]).content, "fine");
}

// The reader learns the CRC-32 only as the bytes pass through, so it must hand them all out before
// it can object.
TEST(ZipReaderTest, CrcMismatchIsAnErrorAfterTheLastByte) {
  const std::string content = Noise(200 * 1024, 3);
  const std::string zip = BuildTestZip({
      {.name = "bad-stored", .content = content, .method = 0, .crc32 = 0x12345678},
      {.name = "bad-deflated", .content = content, .crc32 = 0x12345678},
  });
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  // The content is 200 * 1024 = 204800 bytes, so pieces of 10000 need at least 21 reads, and the
  // error belongs to the read after the last of them.
  for (const ZipEntry& entry : reader->entries()) {
    const ReadOutcome read = ReadAll(*reader, entry, 10000);
    EXPECT_EQ(read.content, content);  // every byte first
    EXPECT_EQ(read.error, "ZIP 条目 \"" + entry.name + "\" 校验失败: CRC-32 不符");
  }
}

// The first two entries hold more than they declare and fail in the middle of reading; the other
// two hold less, which shows only at the end.
TEST(ZipReaderTest, SizeMismatches) {
  const std::string zip = BuildTestZip({
      {.name = "short-stored", .content = "0123456789", .method = 0, .uncompressed_size = 4},
      {.name = "short-deflated", .content = std::string(100000, 'a'), .uncompressed_size = 1000},
      {.name = "long-stored", .content = "0123456789", .method = 0, .uncompressed_size = 11},
      {.name = "long-deflated", .content = "0123456789", .uncompressed_size = 11},
  });
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  const std::vector<ZipEntry>& e = reader->entries();
  // More than declared stops at once: never more than the declared size comes out.
  ReadOutcome read = ReadAll(*reader, e[0], 3);
  // The first 3 bytes leave room for 1 of the declared 4. The next 3 do not fit, so that read
  // fails without handing out the fourth byte.
  EXPECT_EQ(read.content, "012");
  EXPECT_EQ(read.error, "ZIP 条目 \"short-stored\" 的大小不符: 解压后超过 4 字节");
  read = ReadAll(*reader, e[1], 512);
  // 512 bytes leave 488 of the declared 1000, and the second 512 exceed them.
  EXPECT_EQ(read.content, std::string(512, 'a'));
  EXPECT_EQ(read.error, "ZIP 条目 \"short-deflated\" 的大小不符: 解压后超过 1000 字节");
  read = ReadAll(*reader, e[2]);
  // The data runs out one byte short of the declared 11, so everything is delivered before Finish
  // compares the totals.
  EXPECT_EQ(read.content, "0123456789");
  EXPECT_EQ(read.error, "ZIP 条目 \"long-stored\" 的大小不符: 应为 11 字节，实为 10 字节");
  read = ReadAll(*reader, e[3]);
  EXPECT_EQ(read.error, "ZIP 条目 \"long-deflated\" 的大小不符: 应为 11 字节，实为 10 字节");
}

// Covers the two ways inflate can fail. "cut" and "nothing" run out of input before the deflate
// stream ends, while "garbage" is refused by zlib: the low three bits of 0xFF mark a final block
// of the reserved type 3.
TEST(ZipReaderTest, DamagedDeflateData) {
  const std::string compressed = RawDeflate(Noise(100000, 9));
  const std::string zip = BuildTestZip({
      {.name = "cut", .content = Noise(100000, 9), .data = compressed.substr(0, compressed.size() / 2)},
      {.name = "garbage", .content = "x", .data = std::string("\xff\xff\xff\xff", 4)},
      {.name = "nothing", .content = "x", .data = std::string()},
  });
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  const std::vector<ZipEntry>& e = reader->entries();
  EXPECT_EQ(ReadAll(*reader, e[0]).error, "ZIP 条目 \"cut\" 的压缩数据不完整");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // zlib's own wording follows in the brackets and is left out of the comparison.
  EXPECT_EQ(ReadAll(*reader, e[1]).error.rfind("ZIP 条目 \"garbage\" 的压缩数据损坏 (", 0), 0u)
      << ReadAll(*reader, e[1]).error;
  EXPECT_EQ(ReadAll(*reader, e[2]).error, "ZIP 条目 \"nothing\" 的压缩数据不完整");
}

TEST(ZipReaderTest, TruncatedArchivesAreRefused) {
  const std::string zip = BuildTestZip({
      {.name = "a.txt", .content = "alpha"},
      {.name = "b.txt", .content = std::string(3000, 'b'), .method = 0},
  });
  // Without a comment the end record is the last thing in the file, so every shorter prefix has
  // lost at least a part of it.
  for (size_t size = 0; size < zip.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_NE(OpenError(zip.substr(0, size)), "(opened)");
  }
  const std::string zip64 = BuildTestZip({{.name = "a.txt", .content = "alpha"}}, {.zip64 = true});
  for (size_t size = 0; size < zip64.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_NE(OpenError(zip64.substr(0, size)), "(opened)");
  }
  EXPECT_EQ(OpenError(""), "ZIP 压缩包无效: 文件过短，找不到中央目录结尾记录");
  // Longer than the 22 bytes of an end record, so this text passes the length check and fails in
  // the signature search instead.
  EXPECT_EQ(OpenError("this is not an archive, only some text that is long enough"),
            "ZIP 压缩包无效: 找不到中央目录结尾记录");
}

TEST(ZipReaderTest, EmptyArchiveAndComments) {
  // Count and size are both 0 here: the walk over the directory does not run, and 0 entries match
  // the declared 0.
  std::unique_ptr<ZipReader> empty = OpenOk(BuildTestZip({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries().empty());
  // A comment holding the end record's signature does not mislead the search.
  std::unique_ptr<ZipReader> commented =
      OpenOk(BuildTestZip({{.name = "a", .content = "a"}}, {.comment = std::string("PK\x05\x06 in a comment")}));
  // The comment has 17 bytes, fewer than an end record, so its signature lies behind the first
  // position the search tries.
  ASSERT_TRUE(commented);
  EXPECT_EQ(commented->entries().size(), 1u);
  // The longest comment possible makes the end record begin exactly where the searched tail
  // begins, and the bytes before it have to be read separately to look for a ZIP64 locator.
  std::unique_ptr<ZipReader> long_comment = OpenOk(BuildTestZip({{.name = "a", .content = "a"}}, {.comment = std::string(65535, 'c')}));
  ASSERT_TRUE(long_comment);
  EXPECT_EQ(long_comment->entries().size(), 1u);
}

// Each case overwrites one field of a good archive, so the error can be put down to that field
// alone.
TEST(ZipReaderTest, DeclaredValuesOutsideTheArchiveAreRefused) {
  TestZipLayout layout;
  const std::string good = BuildTestZip(
      {{.name = "a.txt", .content = "alpha"}, {.name = "b.txt", .content = "beta", .method = 0}}, {}, &layout);
  ASSERT_NE(OpenError(good), "");
  struct Case {
    std::string what;
    uint64_t offset;
    int width;
    uint64_t value;
    std::string error;
  };
  // The second central header belongs to b.txt, which is why the errors name it; a.txt before it
  // is still parsed without trouble.
  const uint64_t end = layout.end_record, central = layout.central_headers[1];
  // In the end record +4 is the disk number, +10 the count, +12 the directory's size and +16 its
  // offset. "more entries" fails the size test because 3 entries need at least 3 * 46 = 138 bytes;
  // "fewer entries" passes it and fails when the walk finds 2. The local offset is 0xFFFFFFF0
  // because 0xFFFFFFFF would ask for a ZIP64 value instead.
  const Case cases[] = {
      {"directory offset", end + 16, 4, 0xFFFFFF00, "ZIP 压缩包无效: 中央目录超出文件范围"},
      {"directory size", end + 12, 4, 0x7FFFFFFF, "ZIP 压缩包无效: 中央目录超出文件范围"},
      {"entry count", end + 10, 2, 60000, "ZIP 压缩包无效: 中央目录条目数与其大小不符"},
      {"fewer entries", end + 10, 2, 1, "ZIP 压缩包无效: 中央目录条目数不符"},
      {"more entries", end + 10, 2, 3, "ZIP 压缩包无效: 中央目录条目数与其大小不符"},
      {"disk number", end + 4, 2, 1, "ZIP 压缩包无效: 不支持分卷压缩包"},
      {"local offset", central + 42, 4, 0xFFFFFFF0, "ZIP 压缩包无效: 条目 \"b.txt\" 的数据超出文件范围"},
      {"compressed size", central + 20, 4, 0x10000, "ZIP 压缩包无效: 条目 \"b.txt\" 的数据超出文件范围"},
      {"name length", central + 28, 2, 0xFFFF, "ZIP 压缩包无效: 中央目录条目超出目录范围"},
      {"extra length", central + 30, 2, 0x8000, "ZIP 压缩包无效: 中央目录条目超出目录范围"},
      {"central signature", central, 4, 0x02014b51, "ZIP 压缩包无效: 中央目录条目数不符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts again from the good bytes, so patches do not add up across cases.
    std::string zip = good;
    if (c.width == 2) PatchU16(zip, c.offset, static_cast<uint16_t>(c.value));
    if (c.width == 4) PatchU32(zip, c.offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(OpenError(zip), c.error);
  }
}

TEST(ZipReaderTest, Zip64RecordsOutsideTheArchiveAreRefused) {
  TestZipLayout layout;
  const std::string good = BuildTestZip({{.name = "a.txt", .content = "alpha"}}, {.zip64 = true}, &layout);
  std::string zip = good;
  // Bytes 8 to 15 of the locator hold the offset of the ZIP64 end record.
  PatchU64(zip, layout.end64_locator + 8, 0xFFFFFFFFFFFFFF00u);
  EXPECT_EQ(OpenError(zip), "ZIP 压缩包无效: ZIP64 结尾记录超出文件范围");
  zip = good;
  // One byte too early is still inside the file, so the range check passes and the signature has
  // to catch it.
  PatchU64(zip, layout.end64_locator + 8, layout.end64_record - 1);
  EXPECT_EQ(OpenError(zip), "ZIP 压缩包无效: 找不到 ZIP64 结尾记录");
  zip = good;
  // The locator's number of disks: 0 and 1 are accepted, 3 is not.
  PatchU32(zip, layout.end64_locator + 16, 3);
  EXPECT_EQ(OpenError(zip), "ZIP 压缩包无效: 不支持分卷压缩包");
  zip = good;
  // The reader divides the directory's size by 46 for this check; multiplying 2^62 by 46 would
  // overflow 64 bits.
  PatchU64(zip, layout.end64_record + 32, uint64_t{1} << 62);  // entry count
  EXPECT_EQ(OpenError(zip), "ZIP 压缩包无效: 中央目录条目数与其大小不符");
  zip = good;
  PatchU64(zip, layout.end64_record + 48, ~uint64_t{0} - 2);  // directory offset: would wrap
  EXPECT_EQ(OpenError(zip), "ZIP 压缩包无效: 中央目录超出文件范围");
  zip = good;
  // Skips the fixed header (46), the name (5), the block's id and size (4) and two 8-byte sizes
  // (16) to reach the third value.
  PatchU64(zip, layout.central_headers[0] + 46 + 5 + 4 + 16, ~uint64_t{0} - 10);  // local offset
  EXPECT_EQ(OpenError(zip), "ZIP 压缩包无效: 条目 \"a.txt\" 的数据超出文件范围");
}

// The false size cannot be refused on opening, since only the compressed size is bounded by the
// file. It must neither size a buffer nor be believed at the end.
TEST(ZipReaderTest, HugeDeclaredSizesAllocateNothing) {
  TestZipLayout layout;
  std::string zip = BuildTestZip({{.name = "huge", .content = "tiny"}}, {.zip64 = true}, &layout);
  // 46 fixed bytes, 4 of the name and 4 of the block's id and size lead to the first value of the
  // extra field.
  PatchU64(zip, layout.central_headers[0] + 46 + 4 + 4, uint64_t{1} << 50);  // uncompressed size
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->entries()[0].uncompressed_size, uint64_t{1} << 50);
  const ReadOutcome read = ReadAll(*reader, reader->entries()[0]);
  EXPECT_EQ(read.content, "tiny");
  // The large number is 2^50 written out.
  EXPECT_EQ(read.error, "ZIP 条目 \"huge\" 的大小不符: 应为 1125899906842624 字节，实为 4 字节");
}

TEST(ZipReaderTest, LocalHeaderMustAgreeWithTheDirectory) {
  // Both false names differ from the directory's in length, 9 bytes against 11 and 11 against 10,
  // so the comparison of lengths already refuses them.
  const std::string zip = BuildTestZip({
      {.name = "renamed.txt", .content = "x", .local_name = std::string("other.txt")},
      {.name = "longer.txt", .content = "x", .local_name = std::string("longer.txt2")},
      {.name = "method.txt", .content = "x", .method = 0, .local_method = uint16_t{8}},
      // A local extra field the directory does not have moves the data along.
      {.name = "extra.txt", .content = "extra data", .local_extra = std::string("\x34\x12\x03\x00xyz", 7)},
  });
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  const std::vector<ZipEntry>& e = reader->entries();
  EXPECT_EQ(ReadAll(*reader, e[0]).error, "open: ZIP 压缩包无效: 条目 \"renamed.txt\" 的本地文件头与中央目录不符");
  EXPECT_EQ(ReadAll(*reader, e[1]).error, "open: ZIP 压缩包无效: 条目 \"longer.txt\" 的本地文件头与中央目录不符");
  EXPECT_EQ(ReadAll(*reader, e[2]).error, "open: ZIP 压缩包无效: 条目 \"method.txt\" 的本地文件头与中央目录不符");
  // The 7 bytes of the extra field are counted from the local header; taking the directory's
  // length would start the data 7 bytes too early.
  EXPECT_EQ(ReadAll(*reader, e[3]).content, "extra data");

  TestZipLayout layout;
  std::string bad_signature = BuildTestZip({{.name = "a", .content = "a"}}, {}, &layout);
  // The only entry's local header starts at offset 0. The archive still opens, because listing the
  // entries does not read local headers.
  PatchU32(bad_signature, 0, 0x04034b51);
  reader = OpenOk(bad_signature);
  ASSERT_TRUE(reader);
  EXPECT_EQ(ReadAll(*reader, reader->entries()[0]).error,
            "open: ZIP 压缩包无效: 条目 \"a\" 的本地文件头与中央目录不符");

  // A local extra field so long that the data would run into the directory.
  std::string long_extra = BuildTestZip({{.name = "a", .content = "a", .method = 0}}, {}, &layout);
  // Offset 28 is the local header's extra length, and 0x4000 adds 16384 bytes to where the data
  // starts. Signature, method and name still match, so it is the range check that refuses the
  // entry.
  PatchU16(long_extra, 28, 0x4000);
  reader = OpenOk(long_extra);
  ASSERT_TRUE(reader);
  EXPECT_EQ(ReadAll(*reader, reader->entries()[0]).error, "open: ZIP 压缩包无效: 条目 \"a\" 的数据超出文件范围");
}

TEST(ZipReaderTest, ClosingLetsGoOfTheArchive) {
  const std::string zip = BuildTestZip({{.name = "a", .content = std::string(100000, 'a')}, {.name = "b", .content = "b"}});
  std::unique_ptr<ZipReader> reader = OpenOk(zip);
  ASSERT_TRUE(reader);
  // Opened before Close but not read yet, so every byte of content has to come from the file
  // afterwards.
  Result<std::unique_ptr<ZipEntryReader>> open = reader->OpenEntry(reader->entries()[0]);
  ASSERT_TRUE(open);
  reader->Close();
  // A stream already open keeps reading.
  std::string content, buffer(4096, '\0');
  for (;;) {
    Result<size_t> n = (*open)->Read(buffer.data(), buffer.size());
    ASSERT_TRUE(n);
    if (*n == 0) break;
    content.append(buffer.data(), *n);
  }
  EXPECT_EQ(content, std::string(100000, 'a'));
  // The list of entries survives Close; only opening one fails.
  EXPECT_EQ(ReadAll(*reader, reader->entries()[1]).error, "open: ZIP 压缩包已关闭");
}

// A file whose byte at `bad` cannot be read, as on a failing disk.
class FailingFile : public RandomAccessFile {
 public:
  FailingFile(std::string contents, uint64_t bad) : contents_(std::move(contents)), bad_(bad) {}
  uint64_t Size() const override { return contents_.size(); }
  Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) override {
    // True when bad_ lies in [offset, offset + size). For bad_ 100000, offset 99990 and size 20,
    // the distance 10 is below 20 and the read fails. The first test keeps the subtraction from
    // wrapping.
    if (offset <= bad_ && bad_ - offset < size) return Error("read archive: 设备未就绪。");
    return NewMemoryFile(contents_)->ReadAt(offset, buffer, size);
  }

 private:
  std::string contents_;
  uint64_t bad_;
};

// Places the unreadable byte first in an entry's data and then in the end record. Both times the
// file's own message must arrive unchanged, without the prefix for invalid archives.
TEST(ZipReaderTest, ReadErrorsOfTheFileComeThrough) {
  TestZipLayout layout;
  const std::string zip = BuildTestZip({{.name = "a", .content = Noise(200000, 1), .method = 0}}, {}, &layout);
  // Byte 100000 is inside the 200000 stored bytes. Open reads just the last 65557 bytes and the
  // directory, so it succeeds and the error appears only while the content is read.
  Result<std::unique_ptr<ZipReader>> reader = ZipReader::Open(std::make_unique<FailingFile>(zip, 100000));
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(ReadAll(**reader, (*reader)->entries()[0]).error, "read archive: 设备未就绪。");
  // Five bytes before the end is within the 22-byte end record, so the first read of Open already
  // fails.
  reader = ZipReader::Open(std::make_unique<FailingFile>(zip, zip.size() - 5));
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message(), "read archive: 设备未就绪。");
}

}  // namespace
}  // namespace orvanto

/*
 * Finds the archive's end record, reads the central directory into a list of entries and decodes
 * single entries while checking them. FindDirectory searches backwards from the end and yields a
 * Directory, which ReadDirectory walks into ZipEntry values. OpenEntry matches one entry against
 * its local header and fills the State through which a ZipEntryReader then pulls bytes. Entry data
 * must end before the directory offset, which ZipReader keeps for that check. Errors travel as
 * Result or Status, and a Status that holds a value means failure.
 */
#include "platform/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/format.h"

namespace orvanto {
namespace {

// Values as U32 reads them, lowest byte first: kEndSignature is stored as the bytes 50 4B 05 06.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;

// Fixed parts only; names, extra fields and comments follow them.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
// The comment length has 16 bits, so the end record starts at most 22 + 65535 = 65557 bytes before
// the end of the file.
constexpr size_t kMaxCommentSize = 0xFFFF;

constexpr uint16_t kZip64ExtraId = 0x0001;
// Either bit makes OpenEntry refuse the entry, but the directory still lists it.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;

constexpr uint32_t kMsDosReadOnly = 0x01;
constexpr uint32_t kMsDosDirectory = 0x10;
// File types are values under this mask, not single flags: 0060000 contains the directory's bit
// 0040000 without being a directory.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kUnixSymlink = 0120000;

// Compressed bytes are read in pieces of this size.
constexpr size_t kInputBufferSize = 64 * 1024;

// Built byte by byte, so the result does not depend on the host's byte order and p needs no
// alignment. The caller must make sure the bytes exist.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift; as a promoted int, a half of 0x8000 or more would be
// shifted into the sign bit.
uint32_t U32(const unsigned char* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const unsigned char* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Prefixes what is wrong with the archive itself; errors from reading the file are passed on
// without it.
Error Invalid(std::string_view reason) { return Error("ZIP 压缩包无效: " + std::string(reason)); }

// True when [offset, offset + length) lies within [0, limit), without overflow.
bool Within(uint64_t offset, uint64_t length, uint64_t limit) {
  // Adding first could wrap: offset 2^64 - 3 plus length 100 gives 97, which would pass.
  return offset <= limit && length <= limit - offset;
}

// Allocates `size` bytes up front, so callers pass only fixed record sizes or sums of 16-bit
// lengths, at most 2 * 65535 = 131070.
Result<std::string> ReadString(RandomAccessFile& file, uint64_t offset, size_t size) {
  std::string bytes(size, '\0');
  if (Status read = ReadFullAt(file, offset, bytes.data(), size)) return *read;
  return bytes;
}

// Serves the central directory's many small reads from one window, so a
// directory of thousands of entries costs few reads of the file.
class DirectoryReader {
 public:
  // Keeps a reference, so the file must outlive this reader.
  DirectoryReader(RandomAccessFile& file, uint64_t end) : file_(file), end_(end) {}

  // `size` bytes at `offset`, which the caller has checked lie before the end.
  Status Read(uint64_t offset, size_t size, std::string& out) {
    // The first test also guards the second, whose subtraction would wrap for an offset before the
    // window.
    if (offset < window_start_ || offset - window_start_ + size > window_.size()) {
      // A name and an extra field of 40000 bytes each exceed the window together. Such a read goes
      // straight to the file and leaves the window as it was.
      if (size > kWindowSize) {
        Result<std::string> direct = ReadString(file_, offset, size);
        if (!direct) return direct.error();
        out = std::move(*direct);
        return std::nullopt;
      }
      // The last window is cut at the directory's end. It still covers the request, because the
      // caller keeps offset + size within that end.
      const size_t length = static_cast<size_t>(std::min<uint64_t>(kWindowSize, end_ - offset));
      window_.resize(length);
      window_start_ = offset;
      if (Status read = ReadFullAt(file_, offset, window_.data(), length)) {
        // The resized string no longer holds what window_start_ claims, so it is emptied to make
        // the next call read again.
        window_.clear();
        return read;
      }
    }
    out.assign(window_, static_cast<size_t>(offset - window_start_), size);
    return std::nullopt;
  }

 private:
  static constexpr size_t kWindowSize = 64 * 1024;
  RandomAccessFile& file_;
  const uint64_t end_;
  uint64_t window_start_ = 0;
  std::string window_;
};

// What the end records say about the central directory. Once FindDirectory returns one, offset +
// size <= end holds, so ReadDirectory can add them without overflow.
struct Directory {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t end = 0;  // where the records after the directory begin
  bool zip64 = false;
};

// Searches the last 65557 bytes, or the whole file if it is shorter. When a ZIP64 locator stands
// directly before the end record, the ZIP64 record's count, size and offset replace the narrower
// ones.
Result<Directory> FindDirectory(RandomAccessFile& file) {
  const uint64_t file_size = file.Size();
  if (file_size < kEndSize) return Invalid("文件过短，找不到中央目录结尾记录");
  const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + kMaxCommentSize));
  const uint64_t tail_offset = file_size - tail_size;
  Result<std::string> tail = ReadString(file, tail_offset, tail_size);
  if (!tail) return tail.error();
  const unsigned char* t = Bytes(*tail);

  // The last signature whose comment fits in the file: a comment may itself
  // hold the signature's bytes, but not a record that runs past the end.
  std::optional<size_t> found;
  // Tests before it decrements, so the first i tried is tail_size - 22, the last place a whole
  // record fits, and the last is 0. A file of 22 bytes gets one try.
  for (size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (U32(t + i) == kEndSignature && i + kEndSize + U16(t + i + 20) <= tail_size) {
      found = i;
      break;
    }
  }
  if (!found) return Invalid("找不到中央目录结尾记录");
  const unsigned char* end = t + *found;
  Directory d;
  d.end = tail_offset + *found;
  d.entries = U16(end + 10);
  d.size = U32(end + 12);
  d.offset = U32(end + 16);
  const uint16_t disk = U16(end + 4), directory_disk = U16(end + 6);

  // With fewer than 20 bytes before the end record there is no room for a locator, and the
  // subtraction below would wrap.
  if (d.end >= kEnd64LocatorSize) {
    std::string locator;
    const uint64_t locator_offset = d.end - kEnd64LocatorSize;
    // With a comment of 65535 bytes the end record is the very start of the tail, so the locator
    // lies before it and needs a read of its own.
    if (locator_offset >= tail_offset) {
      locator = tail->substr(static_cast<size_t>(locator_offset - tail_offset), kEnd64LocatorSize);
    } else {
      Result<std::string> read = ReadString(file, locator_offset, kEnd64LocatorSize);
      if (!read) return read.error();
      locator = std::move(*read);
    }
    const unsigned char* l = Bytes(locator);
    if (U32(l) == kEnd64LocatorSignature) {
      // The fields are the disk that holds the ZIP64 record and the total number of disks; a total
      // of 0 passes like 1.
      if (U32(l + 4) != 0 || U32(l + 16) > 1) return Invalid("不支持分卷压缩包");
      const uint64_t end64_offset = U64(l + 8);
      if (!Within(end64_offset, kEnd64Size, locator_offset)) return Invalid("ZIP64 结尾记录超出文件范围");
      Result<std::string> record = ReadString(file, end64_offset, kEnd64Size);
      if (!record) return record.error();
      const unsigned char* r = Bytes(*record);
      if (U32(r) != kEnd64Signature) return Invalid("找不到 ZIP64 结尾记录");
      if (U32(r + 16) != 0 || U32(r + 20) != 0) return Invalid("不支持分卷压缩包");
      d.entries = U64(r + 32);
      d.size = U64(r + 40);
      d.offset = U64(r + 48);
      // The directory must now end before the ZIP64 record, which tightens the range check below.
      d.end = end64_offset;
      d.zip64 = true;
    }
  }
  // For ZIP64 the disk fields of the larger record have been checked already, and these 16-bit
  // ones are not consulted.
  if (!d.zip64 && (disk != 0 || directory_disk != 0)) return Invalid("不支持分卷压缩包");
  if (!Within(d.offset, d.size, d.end)) return Invalid("中央目录超出文件范围");
  // Each entry takes at least a fixed header, so a larger count is a lie.
  if (d.entries > d.size / kCentralHeaderSize) return Invalid("中央目录条目数与其大小不符");
  return d;
}

// Replaces the 32-bit fields that are all ones by the ZIP64 extra field's
// values, which come in this order and only for those fields.
Status ApplyZip64Extra(std::string_view extra, ZipEntry& entry) {
  // These are noted before any field changes, because they decide what the block contains: if only
  // the offset is all ones, the first eight bytes are the offset and not a size.
  const bool need_uncompressed = entry.uncompressed_size == 0xFFFFFFFF;
  const bool need_compressed = entry.compressed_size == 0xFFFFFFFF;
  const bool need_offset = entry.local_header_offset == 0xFFFFFFFF;
  if (!need_uncompressed && !need_compressed && !need_offset) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
  size_t pos = 0;
  // Each block is a 2-byte id, a 2-byte size and its data. Fewer than four bytes left cannot start
  // a block and end the walk.
  while (pos + 4 <= extra.size()) {
    const uint16_t id = U16(p + pos);
    const size_t size = U16(p + pos + 2);
    pos += 4;
    // pos is at most extra.size() here, so the subtraction cannot wrap. A block that overruns the
    // field leads to the error below.
    if (size > extra.size() - pos) break;
    if (id == kZip64ExtraId) {
      const unsigned char* field = p + pos;
      size_t left = size;
      // Consumes the next eight bytes of the block, or leaves `value` alone when fewer remain.
      const auto take = [&](uint64_t& value) {
        if (left < 8) return false;
        value = U64(field);
        field += 8;
        left -= 8;
        return true;
      };
      // The operands stand in the order of the values in the block, so they must not be
      // rearranged; && skips a field that needs no replacement.
      if ((need_uncompressed && !take(entry.uncompressed_size)) ||
          (need_compressed && !take(entry.compressed_size)) || (need_offset && !take(entry.local_header_offset)))
        break;
      return std::nullopt;
    }
    pos += size;
  }
  return Invalid(Format("条目 %q 缺少完整的 ZIP64 扩展字段", entry.name));
}

// Steps from header to header until too few bytes remain or the signature differs, and only then
// compares the count. The declared count never sizes the vector.
Result<std::vector<ZipEntry>> ReadDirectory(RandomAccessFile& file, const Directory& d) {
  std::vector<ZipEntry> entries;
  DirectoryReader reader(file, d.offset + d.size);
  const uint64_t directory_end = d.offset + d.size;
  uint64_t pos = d.offset;
  std::string header, variable;
  // pos cannot pass directory_end, because each entry's full length was checked before the step;
  // otherwise this difference would wrap.
  while (directory_end - pos >= kCentralHeaderSize) {
    if (Status read = reader.Read(pos, kCentralHeaderSize, header)) return *read;
    const unsigned char* h = Bytes(header);
    // A foreign signature is no error by itself; the count after the loop decides.
    if (U32(h) != kCentralHeaderSignature) break;
    const size_t name_size = U16(h + 28), extra_size = U16(h + 30), comment_size = U16(h + 32);
    if (!Within(pos + kCentralHeaderSize, name_size + extra_size + comment_size, directory_end))
      return Invalid("中央目录条目超出目录范围");
    // h points into `header`, so the name and extra field need a string of their own.
    if (Status read = reader.Read(pos + kCentralHeaderSize, name_size + extra_size, variable)) return *read;

    ZipEntry entry;
    entry.name = variable.substr(0, name_size);
    entry.made_by = U16(h + 4);
    entry.flags = U16(h + 8);
    entry.method = U16(h + 10);
    entry.crc32 = U32(h + 16);
    entry.compressed_size = U32(h + 20);
    entry.uncompressed_size = U32(h + 24);
    entry.external_attributes = U32(h + 38);
    entry.local_header_offset = U32(h + 42);
    entry.mode = ZipEntryMode(entry.made_by, entry.external_attributes, entry.name);
    // Must come before the range check, which would otherwise see the placeholder 0xFFFFFFFF
    // instead of the real offset and size.
    if (Status zip64 = ApplyZip64Extra(std::string_view(variable).substr(name_size), entry)) return *zip64;
    // The entry's data lies between its local header and the directory.
    if (!Within(entry.local_header_offset, kLocalHeaderSize, d.offset) ||
        entry.compressed_size > d.offset - entry.local_header_offset - kLocalHeaderSize)
      return Invalid(Format("条目 %q 的数据超出文件范围", entry.name));
    entries.push_back(std::move(entry));
    pos += kCentralHeaderSize + name_size + extra_size + comment_size;
  }
  // Without ZIP64 the count has 16 bits, and some writers let it wrap.
  const uint64_t found = d.zip64 ? entries.size() : entries.size() & 0xFFFF;
  // For example, 65537 entries without ZIP64 match a stored count of 1.
  if (found != d.entries) return Invalid("中央目录条目数不符");
  return entries;
}

}  // namespace

uint32_t ZipEntryMode(uint16_t made_by, uint32_t external_attributes, std::string_view name) {
  uint32_t mode = 0;
  switch (made_by >> 8) {
    case kZipMakerUnix:
    case kZipMakerMacOs: {
      const uint32_t unix_mode = external_attributes >> 16;
      // Drops the set-uid, set-gid and sticky bits: 0104755 becomes 0755.
      mode = unix_mode & kZipModePermissions;
      if ((unix_mode & kUnixTypeMask) == kUnixDirectory) mode |= kZipModeDir;
      if ((unix_mode & kUnixTypeMask) == kUnixSymlink) mode |= kZipModeSymlink;
      break;
    }
    case kZipMakerMsDos:
    case kZipMakerNtfs:
    case kZipMakerVfat:
      mode = (external_attributes & kMsDosDirectory) ? (0777 | kZipModeDir) : 0666;
      // Taken off after the base mode is chosen, so a read-only file gets 0444 and a read-only
      // directory 0555 with its flag intact.
      if (external_attributes & kMsDosReadOnly) mode &= ~uint32_t{0222};
      break;
    default:
      break;
  }
  // Applies to every maker, including those left at mode 0 above.
  if (!name.empty() && name.back() == '/') mode |= kZipModeDir;
  return mode;
}

// The state of one stream. `position` and `left` follow the compressed bytes taken from the file,
// `produced` and `crc` the bytes handed out; the shared pointer keeps the file alive after
// ZipReader::Close.
struct ZipEntryReader::State {
  std::shared_ptr<RandomAccessFile> file;
  std::string name;
  uint16_t method = kZipStored;
  uint64_t position = 0;  // of the next compressed byte in the file
  uint64_t left = 0;      // compressed bytes not read yet
  uint32_t expected_crc = 0;
  uint64_t expected_size = 0;
  uint32_t crc = 0;
  uint64_t produced = 0;
  bool ended = false;     // the data ended and was verified
  std::optional<Error> failed;
  // zlib's internal state points back to this struct, so State must stay at one address once
  // inflateInit2 has run. Moving the unique_ptr does not move it.
  z_stream zlib{};
  // Tells the destructor whether there is anything for inflateEnd to free.
  bool zlib_ready = false;
  bool stream_end = false;
  std::vector<char> input;

  ~State() {
    if (zlib_ready) inflateEnd(&zlib);
  }

  // Stores the error as well, so that later reads repeat it instead of going on from a
  // half-advanced state.
  Error Fail(Error error) {
    failed = error;
    return error;
  }

  // Counts bytes handed out; more than the declared size fails at once, so
  // a lying entry cannot fill the disk.
  std::optional<Error> Account(const char* data, size_t n) {
    // produced never exceeds expected_size, so this cannot wrap. With 4 bytes declared and 3
    // produced, a further 3 fail as a whole; the one byte that would fit is not reported.
    if (n > expected_size - produced) return Fail(Error(Format("ZIP 条目 %q 的大小不符: 解压后超过 %d 字节", name, expected_size)));
    produced += n;
    // zlib's crc32 takes at most a uInt at a time.
    while (n > 0) {
      const uInt piece = static_cast<uInt>(std::min<size_t>(n, std::numeric_limits<uInt>::max()));
      crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), piece));
      data += piece;
      n -= piece;
    }
    return std::nullopt;
  }

  // Reached when stored data is used up or the deflate stream has ended. Size is compared first,
  // so a short entry is reported as short and not as a CRC error.
  Result<size_t> Finish() {
    if (produced != expected_size)
      return Fail(Error(Format("ZIP 条目 %q 的大小不符: 应为 %d 字节，实为 %d 字节", name, expected_size, produced)));
    if (crc != expected_crc) return Fail(Error(Format("ZIP 条目 %q 校验失败: CRC-32 不符", name)));
    ended = true;
    return size_t{0};
  }

  Result<size_t> ReadStored(char* buffer, size_t size) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, left));
    // Read has already dealt with size 0, so n is 0 only when no data is left, which for an empty
    // entry is the first read.
    if (n == 0) return Finish();
    if (Status read = ReadFullAt(*file, position, buffer, n)) return Fail(*read);
    position += n;
    left -= n;
    if (std::optional<Error> bad = Account(buffer, n)) return *bad;
    return n;
  }

  // Loops until inflate yields output, the stream ends or an error occurs, because one round may
  // consume input without producing a byte.
  Result<size_t> ReadDeflated(char* buffer, size_t size) {
    for (;;) {
      if (stream_end) return Finish();
      // Refills only when zlib has used everything, since next_in points into the same buffer.
      if (zlib.avail_in == 0 && left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(input.size(), left));
        if (Status read = ReadFullAt(*file, position, input.data(), n)) return Fail(*read);
        position += n;
        left -= n;
        zlib.next_in = reinterpret_cast<Bytef*>(input.data());
        zlib.avail_in = static_cast<uInt>(n);
      }
      const uInt room = static_cast<uInt>(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
      zlib.next_out = reinterpret_cast<Bytef*>(buffer);
      zlib.avail_out = room;
      const int rc = inflate(&zlib, Z_NO_FLUSH);
      const size_t n = room - zlib.avail_out;
      if (rc == Z_STREAM_END) {
        // Only remembered here: the same call may have produced the last bytes, which must be
        // returned before Finish runs.
        stream_end = true;
      } else if (rc == Z_BUF_ERROR || (rc == Z_OK && n == 0)) {
        // No progress: only more input could help, and there is none.
        if (zlib.avail_in == 0 && left == 0)
          return Fail(Error(Format("ZIP 条目 %q 的压缩数据不完整", name)));
      } else if (rc != Z_OK) {
        std::string reason = zlib.msg != nullptr ? zlib.msg : "inflate " + std::to_string(rc);
        return Fail(Error(Format("ZIP 条目 %q 的压缩数据损坏 (%s)", name, reason)));
      }
      if (n > 0) {
        if (std::optional<Error> bad = Account(buffer, n)) return *bad;
        return n;
      }
    }
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined where State is complete, as unique_ptr needs the full type to delete it.
ZipEntryReader::~ZipEntryReader() = default;

// A recorded failure comes before everything else. With size 0 the result is 0 even in mid-stream,
// so 0 means the verified end only for a larger size.
Result<size_t> ZipEntryReader::Read(char* buffer, size_t size) {
  State& s = *state_;
  if (s.failed) return *s.failed;
  if (s.ended || size == 0) return size_t{0};
  return s.method == kZipStored ? s.ReadStored(buffer, size) : s.ReadDeflated(buffer, size);
}

Result<std::unique_ptr<ZipReader>> ZipReader::Open(std::unique_ptr<RandomAccessFile> file) {
  Result<Directory> directory = FindDirectory(*file);
  if (!directory) return directory.error();
  Result<std::vector<ZipEntry>> entries = ReadDirectory(*file, *directory);
  if (!entries) return entries.error();
  // The sole owner becomes a shared one here, so that streams can hold the file too.
  return std::make_unique<ZipReader>(std::move(file), std::move(*entries), directory->offset);
}

ZipReader::ZipReader(std::shared_ptr<RandomAccessFile> file, std::vector<ZipEntry> entries,
                     uint64_t directory_offset)
    : file_(std::move(file)), entries_(std::move(entries)), directory_offset_(directory_offset) {}

Result<std::unique_ptr<ZipEntryReader>> ZipReader::OpenEntry(const ZipEntry& entry) {
  if (!file_) return Error("ZIP 压缩包已关闭");
  if (entry.method != kZipStored && entry.method != kZipDeflated)
    return Error(Format("ZIP 条目 %q 使用了不支持的压缩方式 %d", entry.name, entry.method));
  if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption))
    return Error(Format("ZIP 条目 %q 已加密，无法解压", entry.name));

  // Checked again because `entry` is the caller's and need not come from entries().
  const uint64_t offset = entry.local_header_offset;
  if (!Within(offset, kLocalHeaderSize, directory_offset_))
    return Invalid(Format("条目 %q 的数据超出文件范围", entry.name));
  Result<std::string> header = ReadString(*file_, offset, kLocalHeaderSize);
  if (!header) return header.error();
  const unsigned char* h = Bytes(*header);
  const size_t name_size = U16(h + 26), extra_size = U16(h + 28);
  // The data begins after the local header's own name and extra field, whose
  // lengths may differ from the central directory's.
  const uint64_t data = offset + kLocalHeaderSize + name_size + extra_size;
  // Only method and name length are compared here. The local sizes and CRC are not, since an entry
  // with a data descriptor may carry them after its data.
  if (U32(h) != kLocalHeaderSignature || U16(h + 8) != entry.method || name_size != entry.name.size())
    return Invalid(Format("条目 %q 的本地文件头与中央目录不符", entry.name));
  if (!Within(data, entry.compressed_size, directory_offset_))
    return Invalid(Format("条目 %q 的数据超出文件范围", entry.name));
  Result<std::string> name = ReadString(*file_, offset + kLocalHeaderSize, name_size);
  if (!name) return name.error();
  if (*name != entry.name) return Invalid(Format("条目 %q 的本地文件头与中央目录不符", entry.name));

  auto state = std::make_unique<ZipEntryReader::State>();
  state->file = file_;
  state->name = entry.name;
  state->method = entry.method;
  state->position = data;
  // Size and CRC come from the central directory, not from the local header.
  state->left = entry.compressed_size;
  state->expected_crc = entry.crc32;
  state->expected_size = entry.uncompressed_size;
  if (entry.method == kZipDeflated) {
    // Raw deflate: ZIP entries carry no zlib or gzip framing.
    if (inflateInit2(&state->zlib, -MAX_WBITS) != Z_OK) return Error("无法初始化 ZIP 解压");
    state->zlib_ready = true;
    // An entry of 300 compressed bytes gets a 300-byte buffer, a large one 64 KiB.
    state->input.resize(static_cast<size_t>(std::min<uint64_t>(kInputBufferSize, std::max<uint64_t>(entry.compressed_size, 1))));
  }
  return std::make_unique<ZipEntryReader>(std::move(state));
}

Result<std::unique_ptr<ZipReader>> OpenZipArchive(FileSystem& fs, std::string_view path) {
  Result<std::unique_ptr<RandomAccessFile>> file = fs.OpenRandomAccessFile(path);
  if (!file) return file.error();
  return ZipReader::Open(std::move(*file));
}

}  // namespace orvanto

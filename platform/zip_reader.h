// A ZIP archive reader of our own over zlib: the entries of the central
// directory (ZIP64 included) and each entry's content as a verified stream.
// It reads through RandomAccessFile only, so it runs natively in tests and
// under a fuzzer. Every size and offset in the archive is checked against the
// archive's own length before it is used, and no buffer is sized from a
// declared value: a hostile archive costs at most its own length in memory.
#ifndef ORVANTO_PLATFORM_ZIP_READER_H_
#define ORVANTO_PLATFORM_ZIP_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace orvanto {

// A ZipEntry's mode: permission bits (0777) and two kind flags.
inline constexpr uint32_t kZipModePermissions = 0777;
inline constexpr uint32_t kZipModeDir = 1u << 31;
// A Unix maker's symbolic link. Only informative: nothing here makes links.
inline constexpr uint32_t kZipModeSymlink = 1u << 27;

// Compression methods that can be read.
inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;

// The maker's system in the high byte of "version made by".
inline constexpr uint8_t kZipMakerMsDos = 0;  // also FAT and FAT32
inline constexpr uint8_t kZipMakerUnix = 3;
inline constexpr uint8_t kZipMakerNtfs = 10;
inline constexpr uint8_t kZipMakerVfat = 14;
inline constexpr uint8_t kZipMakerMacOs = 19;

struct ZipEntry {
  std::string name;  // as stored, normally with "/" as separator
  uint32_t mode = 0;
  uint16_t made_by = 0;  // "version made by": the maker's system in the high byte
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint32_t external_attributes = 0;

  bool IsDir() const { return (mode & kZipModeDir) != 0; }
};

// The mode as the maker recorded it. Unix and macOS: the Unix mode in the
// high 16 bits of the external attributes. MS-DOS, FAT, VFAT and NTFS: 0666,
// or 0777 and the directory flag for the MS-DOS directory attribute, less
// the write bits for the read-only attribute. Any other maker: no permission
// bits. A name ending in "/" always has the directory flag.
uint32_t ZipEntryMode(uint16_t made_by, uint32_t external_attributes, std::string_view name);

// One entry's content. Reads return the decompressed bytes; the check of
// CRC-32 and size comes at the end, as the error of the read that would
// otherwise report the end.
class ZipEntryReader {
 public:
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // Up to `size` bytes (size > 0); 0 once the whole content has been read
  // and matched its CRC-32 and size. Once it has failed, it stays failed.
  Result<size_t> Read(char* buffer, size_t size);

 private:
  std::unique_ptr<State> state_;
};

class ZipReader {
 public:
  // Reads the central directory of the archive in `file`; an error when it
  // is no ZIP archive, spans several disks, or is damaged.
  static Result<std::unique_ptr<ZipReader>> Open(std::unique_ptr<RandomAccessFile> file);

  ZipReader(std::shared_ptr<RandomAccessFile> file, std::vector<ZipEntry> entries, uint64_t directory_offset);
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // In the order of the central directory.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // A stream of the entry's content. Fails for compression methods other
  // than stored and deflated, for encrypted entries, and when the entry's
  // local header is missing or disagrees with the central directory (another
  // method or another name).
  Result<std::unique_ptr<ZipEntryReader>> OpenEntry(const ZipEntry& entry);

  // Lets go of the archive file (streams already open keep it until they
  // go). Destruction closes it too.
  void Close() { file_.reset(); }

 private:
  std::shared_ptr<RandomAccessFile> file_;
  std::vector<ZipEntry> entries_;
  uint64_t directory_offset_;  // where entry data must end
};

// Opens `path` through `fs` and reads its directory. The error is the file
// system's when the file cannot be opened, else the reader's.
Result<std::unique_ptr<ZipReader>> OpenZipArchive(FileSystem& fs, std::string_view path);

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_ZIP_READER_H_

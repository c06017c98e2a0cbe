// Builds small ZIP archives in memory for tests, including damaged ones: each
// entry can lie about its CRC-32 or size, carry another name or method in its
// local header, or use a data descriptor; the archive can take ZIP64 records.
#ifndef ORVANTO_PLATFORM_TESTING_ZIP_BUILDER_H_
#define ORVANTO_PLATFORM_TESTING_ZIP_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanto {

struct TestZipEntry {
  std::string name;
  std::string content;
  uint16_t method = 8;  // deflated; 0 stores
  uint16_t made_by = 3 << 8 | 20;  // Unix
  uint32_t external_attributes = 0100644u << 16;
  uint16_t flags = 0;

  // Damage and variants.
  std::optional<uint32_t> crc32;              // declared in place of the true one
  std::optional<uint64_t> uncompressed_size;  // declared in place of the true one
  std::optional<std::string> data;            // written in place of the compressed content
  std::optional<std::string> local_name;      // local header's name
  std::optional<uint16_t> local_method;       // local header's method
  std::string local_extra;                    // local header's extra field (raw records)
  bool data_descriptor = false;               // sizes and CRC-32 after the data
};

struct TestZipOptions {
  bool zip64 = false;  // ZIP64 extra fields, end record and locator
  std::string comment;
  // The central directory's order as indices into the entries; all, in
  // writing order, when empty.
  std::vector<size_t> central_order;
};

// Offsets of the records in a built archive, for tests that patch fields.
struct TestZipLayout {
  std::vector<uint64_t> local_headers;
  std::vector<uint64_t> central_headers;  // in central order
  uint64_t end_record = 0;
  uint64_t end64_record = 0;  // ZIP64 only
  uint64_t end64_locator = 0;
};

std::string BuildTestZip(const std::vector<TestZipEntry>& entries, const TestZipOptions& options = {},
                         TestZipLayout* layout = nullptr);

// Raw deflate of `data`, as ZIP entries hold it.
std::string RawDeflate(const std::string& data);

// Little-endian field writes into a built archive.
void PatchU16(std::string& zip, uint64_t offset, uint16_t value);
void PatchU32(std::string& zip, uint64_t offset, uint32_t value);
void PatchU64(std::string& zip, uint64_t offset, uint64_t value);

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_ZIP_BUILDER_H_

// The input is a whole archive: its central directory is read, then every
// entry is read to its end, as unzipFile would before writing anything.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "platform/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  Result<std::unique_ptr<ZipReader>> zip =
      ZipReader::Open(NewMemoryFile(std::string(reinterpret_cast<const char*>(data), size)));
  if (!zip) return 0;
  char buffer[4096];
  for (const ZipEntry& entry : (*zip)->entries()) {
    ZipEntryMode(entry.made_by, entry.external_attributes, entry.name);
    Result<std::unique_ptr<ZipEntryReader>> reader = (*zip)->OpenEntry(entry);
    if (!reader) continue;
    uint64_t total = 0;
    for (;;) {
      Result<size_t> n = (*reader)->Read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      total += *n;
      // A read that claims to have succeeded past the declared size would
      // hand the caller bytes no check ever covered.
      if (total > entry.uncompressed_size) __builtin_trap();
    }
  }
  return 0;
}

// The input is a version reply body; when it holds a NUL byte, the texts on
// either side are also compared as two versions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "common/json_record.h"
#include "windows_installer/version_gate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // As the version check reads the reply.
  std::string reported;
  if (!DecodeJson(input, JsonRecord().Text("orvanto_windows_version", reported))) {
    CompareVersions("2.0.0", TrimSpace(reported));
  }

  const size_t nul = input.find('\0');
  if (nul != std::string_view::npos) {
    const std::string_view a = input.substr(0, nul), b = input.substr(nul + 1);
    ParseVersionParts(a);
    // An order: each text equals itself, and swapping the two flips the sign.
    if (CompareVersions(a, a) != 0) __builtin_trap();
    if (CompareVersions(a, b) != -CompareVersions(b, a)) __builtin_trap();
  }
  return 0;
}

// The input is up to two texts separated by a NUL byte: a URL (or a base
// address, or a node address) and an endpoint path (or a package name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/url.h"

namespace {

// Every written form must parse again, and writing that parse must give the
// same text: the installer hands written forms to the HTTP layer, which
// parses them once more.
void CheckWrittenForm(std::string_view text) {
  orvanto::Result<orvanto::Url> url = orvanto::ParseUrl(text);
  if (!url) return;
  const std::string written = url->String();
  orvanto::Result<orvanto::Url> again = orvanto::ParseUrl(written);
  if (!again) __builtin_trap();
  if (again->String() != written) __builtin_trap();
  url->RequestTarget();
  url->Hostname();
  url->Port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view first = input.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  CheckWrittenForm(input);
  const std::string endpoint = JoinAPIURL(first, second);
  if (!endpoint.empty() && !ParseUrl(endpoint)) __builtin_trap();
  Result<std::string> package = BuildDownloadURL(first, second);
  if (package && !ParseUrl(*package)) __builtin_trap();

  Result<Url> base = ParseUrl(first);
  Result<Url> ref = ParseUrl(second);
  if (base && ref) CheckWrittenForm(ResolveReference(*base, *ref).String());
  PathEscape(input);
  return 0;
}

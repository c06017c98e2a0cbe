// The input is up to two texts separated by a NUL byte: an API base or a
// download node's address, and an endpoint path or a package name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "common/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view first = input.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  // The HTTP layer reads every address the installer writes once more, so a
  // written form must read back as the same parts: an endpoint address taken
  // as the base again gives the same endpoint. The 'x' keeps the base's
  // trailing slashes, which are trimmed, from reaching an empty authority
  // ("///" would lose its "//").
  const std::string endpoint = JoinApiUrl(first, second);
  if (!endpoint.empty() && JoinApiUrl(endpoint + "x", second) != endpoint) __builtin_trap();

  // The one-step form agrees with the node read once.
  Result<NodeAddress> node = ParseNodeAddress(first);
  Result<std::string> package = BuildDownloadUrl(first, second);
  if (package.ok() != (node.ok() && !TrimSpace(second).empty())) __builtin_trap();
  if (!package) return 0;
  if (*package != node->PackageAddress(second)) __builtin_trap();

  // A package address is a valid spelling of itself: read as a node, it is
  // kept as written, and a package on it lands right after it, spelled as
  // on any node whose path needed no escaping.
  Result<NodeAddress> again = ParseNodeAddress(*package);
  if (!again) __builtin_trap();
  static constexpr std::string_view kPlainNode = "http://n";
  const std::string on_plain_node = ParseNodeAddress(kPlainNode)->PackageAddress(second);
  if (again->PackageAddress(second) != *package + on_plain_node.substr(kPlainNode.size())) __builtin_trap();
  return 0;
}

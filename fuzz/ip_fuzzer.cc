// The input is a text typed as a server address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "windows_installer/network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = isValidIP(text);
  const auto v4 = parseIPv4(text);
  const auto v6 = parseIPv6(text);
  // What isValidIP accepts is exactly a dotted quad or a mapped IPv6 address.
  if (valid != (v4.has_value() || (v6.has_value() && isIPv4Mapped(*v6)))) __builtin_trap();
  // The written form of a parsed address is read back as the same address.
  if (v4 && parseIPv4(ipText(IpBytes(v4->begin(), v4->end()))) != v4) __builtin_trap();
  if (v6 && parseIPv6(ipText(IpBytes(v6->begin(), v6->end()))) != v6 && !isIPv4Mapped(*v6)) __builtin_trap();
  matchesHostNamePattern(text);
  return 0;
}

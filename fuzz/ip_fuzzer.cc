// The input is a text typed as a server address, or read as a URL's IPv6
// literal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ip_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = IsValidIp(text);
  const auto v4 = ParseIpv4(text);
  const auto v6 = ParseIpv6(text);
  // What IsValidIp accepts is exactly a dotted quad or a mapped IPv6 address.
  if (valid != (v4.has_value() || (v6.has_value() && IsIpv4Mapped(*v6)))) __builtin_trap();
  // The written form of a parsed address is read back as the same address.
  if (v4 && ParseIpv4(IpText(*v4)) != v4) __builtin_trap();
  if (v6 && !IsIpv4Mapped(*v6) && ParseIpv6(IpText(*v6)) != v6) __builtin_trap();
  if (v6 && IsIpv4Mapped(*v6) && ParseIpv4(IpText(*v6)) != Ipv4Address{(*v6)[12], (*v6)[13], (*v6)[14], (*v6)[15]})
    __builtin_trap();
  MatchesHostNamePattern(text);
  return 0;
}

// IP addresses as text: the one reader of dotted quads and IPv6 literals,
// their written forms, and the installer's rules for a server address built
// on them. URL hosts (common/url.h) are checked with the same reader.
#ifndef ORVANTO_COMMON_IP_ADDRESS_H_
#define ORVANTO_COMMON_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.h"  // IpBytes

namespace orvanto {

using Ipv4Address = std::array<uint8_t, 4>;
using Ipv6Address = std::array<uint8_t, 16>;

// Four decimal fields of 0 to 255 without leading zeros, nothing else.
std::optional<Ipv4Address> ParseIpv4(std::string_view text);

// The standard IPv6 text form: eight groups of one to four hex digits, one
// "::" standing for at least one zero group, an optional dotted quad as the
// last 32 bits. No zone, no brackets, no white space.
std::optional<Ipv6Address> ParseIpv6(std::string_view text);

// ::ffff:a.b.c.d, that is ten zero bytes, two 0xFF bytes, then IPv4.
bool IsIpv4Mapped(const Ipv6Address& address);

// Dotted decimal for 4 bytes and for IPv4-mapped 16 bytes, the compressed
// lower-case form for other 16 bytes; empty for any other length.
std::string IpText(std::span<const uint8_t> address);

// Yes exactly when the text is an IPv4 address: a strict dotted quad, or
// the IPv6 form of an IPv4-mapped address (no zone). Not trimmed here.
bool IsValidIp(std::string_view text);

// Dot-separated labels of 1 to 63 ASCII letters, digits and hyphens, each
// beginning and ending with a letter or a digit.
bool MatchesHostNamePattern(std::string_view text);

// The machine's LAN addresses from its raw interface addresses: loopback
// dropped, IPv4-mapped ones reduced to IPv4, other IPv6 dropped, each
// address once at its first place.
std::vector<std::string> LocalIpsFrom(const std::vector<IpBytes>& addresses);

// "[a b c]"; "[]" for none.
std::string IpListText(const std::vector<std::string>& ips);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_IP_ADDRESS_H_

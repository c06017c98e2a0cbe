// The server address: the machine's public and LAN addresses, the checks of
// addresses and host names, and the dialogue that settles the address. The
// dialogue and the discovery are operations of Installer (installer.h); what
// is here needs no record and no host, except isValidHost's lookup.
#ifndef ORVANTO_WINDOWS_INSTALLER_NETWORK_H_
#define ORVANTO_WINDOWS_INSTALLER_NETWORK_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.h"

namespace orvanto {

inline constexpr std::chrono::seconds kPublicIPTimeout{5};
inline constexpr uint16_t kRouteProbePort = 80;
// A well-known public resolver: any route to it is the default route. The
// probe only connects a UDP socket, which sends nothing.
inline const IpBytes& RouteProbeDestination() {
  static const IpBytes destination{8, 8, 8, 8};
  return destination;
}

inline constexpr char kNoPublicIPMessage[] = "无法获取公网IP，请检查网络连接";
inline constexpr char kNoLocalIPMessage[] = "未找到可用的本地IP地址";
inline constexpr char kUserCancelledMessage[] = "用户取消安装";
inline constexpr char kCustomHostCancelledMessage[] = "用户取消自定义域名或IP配置";

inline constexpr char kNetworkMenu[] =
    "\n===========================================\n"
    "  网络环境配置:\n\n"
    "  1) 云服务器（自动获取公网IP）\n"
    "  2) 内网环境（手动配置内网IP）\n"
    "  3) 自定义域名或IP\n"
    "  q) 退出安装\n"
    "==========================================\n";

// Yes exactly when the text is an IPv4 address: a strict dotted quad, or
// the IPv6 form of an IPv4-mapped address (no zone). Not trimmed here.
bool isValidIP(std::string_view text);

// Yes for an address that isValidIP accepts (no lookup), or for a
// well-formed host name that the system's resolver finds.
bool isValidHost(std::string_view text);

// Four decimal fields of 0 to 255 without leading zeros, nothing else.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view text);

// The standard IPv6 text form: eight groups of one to four hex digits, one
// "::" standing for at least one zero group, an optional dotted quad as the
// last 32 bits. No zone, no brackets, no white space.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text);

// Dot-separated labels of 1 to 63 ASCII letters, digits and hyphens, each
// beginning and ending with a letter or a digit.
bool matchesHostNamePattern(std::string_view text);

// ::ffff:a.b.c.d, that is ten zero bytes, two 0xFF bytes, then IPv4.
bool isIPv4Mapped(const std::array<uint8_t, 16>& address);

// Dotted decimal for IPv4 and IPv4-mapped addresses, the compressed
// lower-case form otherwise; empty for anything that is no address.
std::string ipText(const IpBytes& address);

// The machine's LAN addresses from its raw interface addresses: loopback
// dropped, IPv4-mapped ones reduced to IPv4, other IPv6 dropped, each
// address once at its first place.
std::vector<std::string> localIPsFrom(const std::vector<IpBytes>& addresses);

// "[a b c]"; "[]" for none.
std::string ipListText(const std::vector<std::string>& ips);

// An optional sign and decimal digits only (leading zeros allowed); none
// for anything else or a value beyond 64 bits.
std::optional<int64_t> parseDecimalInt(std::string_view text);

// Hands the chosen address to the run's telemetry session, if there is one.
void recordConfigIP(std::string_view address);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_NETWORK_H_

#include "windows_installer/network.h"

#include <algorithm>
#include <memory>

#include "base/strings.h"
#include "common/api.h"
#include "windows_installer/installer.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DottedText(const uint8_t* bytes) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

bool LabelMatches(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (!IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return IsAlnum(c) || c == '-'; });
}

// The dialogue's rows use the kit's palette, not the bright one.
void PresetRows(std::string_view mode, std::string_view address) {
  uiInfo("网络模式", mode);
  uiInfo("服务器地址", address);
}

}  // namespace

std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view text) {
  std::array<uint8_t, 4> address{};
  for (size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (text.empty() || text[0] != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    int value = 0;
    while (digits < text.size() && IsDigit(text[digits])) {
      // A fourth digit can only make a value above 255 or follow a zero.
      if (digits == 3) return std::nullopt;
      value = value * 10 + (text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    if (digits > 1 && text[0] == '0') return std::nullopt;
    address[field] = static_cast<uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text) {
  std::array<uint8_t, 16> address{};
  int gap = -1;  // where "::" stands, as a byte offset
  size_t filled = 0;
  if (StartsWith(text, "::")) {
    gap = 0;
    text.remove_prefix(2);
    if (text.empty()) return address;
  }
  while (filled < 16) {
    size_t digits = 0;
    unsigned value = 0;
    for (; digits < text.size() && HexValue(text[digits]) >= 0; ++digits) {
      if (digits == 4) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(HexValue(text[digits]));
    }
    if (digits == 0) return std::nullopt;

    if (digits < text.size() && text[digits] == '.') {
      // A dotted quad fills exactly the last 32 bits.
      if ((gap < 0 && filled != 12) || filled + 4 > 16) return std::nullopt;
      const std::optional<std::array<uint8_t, 4>> v4 = parseIPv4(text);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), address.begin() + static_cast<ptrdiff_t>(filled));
      filled += 4;
      text = {};
      break;
    }

    address[filled] = static_cast<uint8_t>(value >> 8);
    address[filled + 1] = static_cast<uint8_t>(value);
    filled += 2;
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text[0] != ':' || text.size() == 1) return std::nullopt;
    text.remove_prefix(1);
    if (text[0] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = static_cast<int>(filled);
      text.remove_prefix(1);
      if (text.empty()) break;
    }
  }
  if (!text.empty()) return std::nullopt;

  if (filled < 16) {
    if (gap < 0) return std::nullopt;
    const size_t shift = 16 - filled;
    const auto start = static_cast<size_t>(gap);
    for (size_t j = filled; j-- > start;) address[j + shift] = address[j];
    std::fill(address.begin() + static_cast<ptrdiff_t>(start),
              address.begin() + static_cast<ptrdiff_t>(start + shift), 0);
  } else if (gap >= 0) {
    // "::" must stand for at least one group.
    return std::nullopt;
  }
  return address;
}

bool isIPv4Mapped(const std::array<uint8_t, 16>& address) {
  for (size_t i = 0; i < 10; ++i)
    if (address[i] != 0) return false;
  return address[10] == 0xff && address[11] == 0xff;
}

bool isValidIP(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return parseIPv4(text).has_value();
  const std::optional<std::array<uint8_t, 16>> v6 = parseIPv6(text);
  return v6 && isIPv4Mapped(*v6);
}

bool matchesHostNamePattern(std::string_view text) {
  for (;;) {
    const size_t dot = text.find('.');
    if (!LabelMatches(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool isValidHost(std::string_view text) {
  if (isValidIP(text)) return true;
  if (!matchesHostNamePattern(text)) return false;
  return ProcessHost().network->Resolves(text);
}

std::string ipText(const IpBytes& address) {
  if (address.size() == 4) return DottedText(address.data());
  if (address.size() != 16) return "";
  std::array<uint8_t, 16> bytes;
  std::copy(address.begin(), address.end(), bytes.begin());
  if (isIPv4Mapped(bytes)) return DottedText(bytes.data() + 12);

  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of two or more zero groups, the first of equals, is
  // written as "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (groups[i] >> shift) & 0xf;
      if (leading && nibble == 0 && shift > 0) continue;
      leading = false;
      text += kHex[nibble];
    }
  }
  return text;
}

std::vector<std::string> localIPsFrom(const std::vector<IpBytes>& addresses) {
  std::vector<std::string> ips;
  for (const IpBytes& address : addresses) {
    std::array<uint8_t, 4> v4;
    if (address.size() == 4) {
      std::copy(address.begin(), address.end(), v4.begin());
    } else if (address.size() == 16) {
      std::array<uint8_t, 16> v6;
      std::copy(address.begin(), address.end(), v6.begin());
      // ::1 is not mapped, so it goes with every other true IPv6 address.
      if (!isIPv4Mapped(v6)) continue;
      std::copy(v6.begin() + 12, v6.end(), v4.begin());
    } else {
      continue;
    }
    if (v4[0] == 127) continue;
    std::string text = DottedText(v4.data());
    if (std::find(ips.begin(), ips.end(), text) == ips.end()) ips.push_back(std::move(text));
  }
  return ips;
}

std::string ipListText(const std::vector<std::string>& ips) {
  std::string text = "[";
  for (size_t i = 0; i < ips.size(); ++i) {
    if (i > 0) text += ' ';
    text += ips[i];
  }
  return text + "]";
}

std::optional<int64_t> parseDecimalInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches one further.
  int64_t value = 0;
  constexpr int64_t kMin = INT64_MIN;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

void recordConfigIP(std::string_view address) {
  if (telemetryClient* session = Telemetry()) session->setCustomData("config_ip", address);
}

Result<std::string> Installer::getPublicIP() const {
  HttpClientOptions options;
  options.timeout = kPublicIPTimeout;
  const std::unique_ptr<HttpClient> client = ProcessHost().http->NewClient(options);
  // Each endpoint's failure is silent: only the last word counts.
  for (const std::string& url : settings.publicIpEndpoints) {
    debugLog("尝试从 %s 获取公网IP", url);
    HttpRequest request;
    request.url = url;
    Result<HttpResponse> response = client->Do(request);
    if (!response) continue;
    const HTTPBody body = readHTTPBody(*response);
    response->body.reset();
    if (body.error || response->status != 200) continue;
    const std::string_view address = TrimSpace(body.bytes);
    if (isValidIP(address)) return std::string(address);
  }
  return Error(kNoPublicIPMessage);
}

std::vector<std::string> Installer::getLocalIPs() const {
  Network& network = *ProcessHost().network;
  std::vector<std::string> ips;
  if (Result<std::vector<IpBytes>> addresses = network.InterfaceAddresses()) ips = localIPsFrom(*addresses);
  if (ips.empty()) {
    // The route's own address is taken as it is, loopback or not.
    Result<IpBytes> local = network.RouteLocalAddress(RouteProbeDestination(), kRouteProbePort);
    if (local) {
      std::string text = ipText(*local);
      if (!text.empty()) ips.push_back(std::move(text));
    }
  }
  debugLog("获取到的本地IP列表: %v", ipListText(ips));
  return ips;
}

Result<std::string> Installer::configureNetwork() const {
  if (networkMode == "lan") {
    const std::vector<std::string> ips = getLocalIPs();
    if (ips.empty()) return Error(kNoLocalIPMessage);
    PresetRows("内网安装", ips[0]);
    recordConfigIP(ips[0]);
    return ips[0];
  }
  if (networkMode == "cloud") {
    Result<std::string> address = getPublicIP();
    if (!address) return address.error();
    PresetRows("云服务器", *address);
    recordConfigIP(*address);
    return address;
  }
  if (networkMode == "domain") {
    const std::string host(TrimSpace(customDomain));
    if (!isValidHost(host)) return Errorf("无效的域名或IP: %s", host);
    PresetRows("自定义域名/IP", host);
    recordConfigIP(host);
    return host;
  }

  const auto red = bright::kRed, reset = bright::kReset;
  for (;;) {
    AppendLog("%s", kNetworkMenu);
    Result<std::string> answer = readLine("\n请输入选项（1/2/3/q）: ");
    if (!answer) return answer.error();
    const std::string choice = AsciiLower(TrimSpace(*answer));
    Result<std::string> address = std::string();
    if (choice == "1") {
      address = getPublicIP();
    } else if (choice == "2") {
      address = selectLocalIP();
    } else if (choice == "3") {
      address = validateCustomHost();
    } else if (choice == "q") {
      return Error(kUserCancelledMessage);
    } else {
      AppendLog("%s无效的选项，请重试%s\n", red, reset);
      continue;
    }
    if (!address) {
      AppendLog("%s%v%s\n", red, address.error(), reset);
      continue;
    }
    if (address->empty()) continue;

    AppendLog("\n当前设置:\n");
    AppendLog("  • 服务器地址: %s\n", *address);
    AppendLog("  • 安装目录: %s\n\n", installDir);
    // Input that ended here counts as "not confirmed"; the menu's own read
    // then reports the end.
    Result<std::string> confirm = readLine("确认使用此配置？(y: 确认, n: 重新配置, q: 退出): ");
    const std::string reply = confirm ? AsciiLower(TrimSpace(*confirm)) : std::string();
    if (reply == "q") return Error(kUserCancelledMessage);
    if (reply == "y") {
      recordConfigIP(*address);
      return address;
    }
  }
}

Result<std::string> Installer::selectLocalIP() const {
  const std::vector<std::string> ips = getLocalIPs();
  if (ips.empty()) return Error(kNoLocalIPMessage);
  AppendLog("\n可用的本地IP地址:\n");
  for (size_t i = 0; i < ips.size(); ++i) AppendLog("  %d) %s\n", i + 1, ips[i]);
  for (;;) {
    Result<std::string> answer = readLine("\n请选择IP地址 (输入序号): ");
    if (!answer) return answer.error();
    const std::optional<int64_t> number = parseDecimalInt(TrimSpace(*answer));
    if (!number || *number < 1 || *number > static_cast<int64_t>(ips.size())) {
      AppendLog("%s无效的选择，请重试%s\n", bright::kRed, bright::kReset);
      continue;
    }
    const std::string& chosen = ips[static_cast<size_t>(*number - 1)];
    AppendLog("\n已选择IP: %s\n", chosen);
    return chosen;
  }
}

Result<std::string> Installer::validateCustomHost() const {
  const auto red = bright::kRed, reset = bright::kReset;
  for (;;) {
    Result<std::string> answer = readLine("\n请输入域名或IP: ");
    if (!answer) return answer.error();
    const std::string host(TrimSpace(*answer));
    if (host.empty()) {
      AppendLog("%s域名或IP不能为空%s\n", red, reset);
      continue;
    }
    if (isValidHost(host)) {
      debugLog("验证域名/IP成功: %s", host);
      return host;
    }
    AppendLog("%s无效的域名或IP，请重试%s\n", red, reset);
    // An ended input reads as a plain "no".
    Result<std::string> retry = readLine("\n是否重试？(y/n): ");
    if (!retry || AsciiLower(TrimSpace(*retry)) != "y") return Error(kCustomHostCancelledMessage);
  }
}

}  // namespace orvanto

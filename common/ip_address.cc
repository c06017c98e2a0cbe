/*
 * Reads and writes IPv4 and IPv6 addresses, and builds the address and host name checks on top.
 * Both parsers consume a string_view from the front and give nullopt at the first violation;
 * ParseIpv6 hands a trailing dotted quad to ParseIpv4. IsIpv4Mapped is the shared test by which
 * IpText, IsValidIp and LocalIpsFrom treat a mapped IPv6 address as IPv4.
 */
#include "common/ip_address.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"

namespace orvanto {
namespace {

// Plain range checks do not depend on the locale, and bytes of non-ASCII text simply fail them.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string DottedText(std::span<const uint8_t, 4> bytes) {
  return Format("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool LabelMatches(std::string_view label) {
  // The empty check must come first, because front() and back() need at least one character.
  if (label.empty() || label.size() > 63) return false;
  if (!IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return IsAlnum(c) || c == '-'; });
}

}  // namespace

std::optional<Ipv4Address> ParseIpv4(std::string_view text) {
  Ipv4Address address{};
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
    // The field's digits are still at the front of text here, so text[0] is its first digit. A
    // lone "0" passes, "00" and "01" do not.
    if (digits > 1 && text[0] == '0') return std::nullopt;
    address[field] = static_cast<uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::optional<Ipv6Address> ParseIpv6(std::string_view text) {
  Ipv6Address address{};
  // A negative value means none seen, since 0 is a real offset for a leading "::".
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
    for (; digits < text.size() && HexDigitValue(text[digits]) >= 0; ++digits) {
      if (digits == 4) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(HexDigitValue(text[digits]));
    }
    if (digits == 0) return std::nullopt;

    if (digits < text.size() && text[digits] == '.') {
      // A dotted quad fills exactly the last 32 bits.
      if ((gap < 0 && filled != 12) || filled + 4 > 16) return std::nullopt;
      const std::optional<Ipv4Address> v4 = ParseIpv4(text);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), address.begin() + static_cast<ptrdiff_t>(filled));
      filled += 4;
      // ParseIpv4 accepted the whole rest, so nothing may be left for the check after the loop.
      text = {};
      break;
    }

    address[filled] = static_cast<uint8_t>(value >> 8);
    address[filled + 1] = static_cast<uint8_t>(value);
    filled += 2;
    text.remove_prefix(digits);
    if (text.empty()) break;
    // Refuses a single colon at the end, and ensures there is a character to look at once this
    // colon is removed.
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

  // Moves the groups written after "::" to the end and zeroes the space between. For "fe80::1",
  // filled is 4 and gap is 2, so shift is 12: bytes 2 and 3 move to 14 and 15, and bytes 2 to 13
  // become zero.
  if (filled < 16) {
    if (gap < 0) return std::nullopt;
    const size_t shift = 16 - filled;
    const auto start = static_cast<size_t>(gap);
    // Goes from the back because source and target can overlap; a forward copy would overwrite
    // bytes not yet moved.
    for (size_t j = filled; j-- > start;) address[j + shift] = address[j];
    std::fill(address.begin() + static_cast<ptrdiff_t>(start),
              address.begin() + static_cast<ptrdiff_t>(start + shift), 0);
  } else if (gap >= 0) {
    // "::" must stand for at least one group.
    return std::nullopt;
  }
  return address;
}

bool IsIpv4Mapped(const Ipv6Address& address) {
  for (size_t i = 0; i < 10; ++i)
    if (address[i] != 0) return false;
  return address[10] == 0xff && address[11] == 0xff;
}

std::string IpText(std::span<const uint8_t> address) {
  if (address.size() == 4) return DottedText(address.first<4>());
  if (address.size() != 16) return "";
  Ipv6Address bytes;
  std::copy(address.begin(), address.end(), bytes.begin());
  if (IsIpv4Mapped(bytes)) return DottedText(address.last<4>());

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
    // The strict comparison keeps the first of equal runs, and the starting length of 1 keeps a
    // single zero group from being shortened.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      // The loop's own increment steps over the last group of the run.
      i += best_length - 1;
      continue;
    }
    // After "::" no further colon is needed.
    if (!text.empty() && text.back() != ':') text += ':';
    text += Format("%x", groups[i]);
  }
  return text;
}

bool IsValidIp(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return ParseIpv4(text).has_value();
  const std::optional<Ipv6Address> v6 = ParseIpv6(text);
  return v6 && IsIpv4Mapped(*v6);
}

bool MatchesHostNamePattern(std::string_view text) {
  for (;;) {
    const size_t dot = text.find('.');
    // Without a dot, substr takes all that is left. A trailing dot leaves an empty last label,
    // which is refused.
    if (!LabelMatches(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

std::vector<std::string> LocalIpsFrom(const std::vector<IpBytes>& addresses) {
  std::vector<std::string> ips;
  for (const IpBytes& address : addresses) {
    // Only a view into the caller's bytes; for a mapped address it is narrowed to the last four
    // below.
    std::span<const uint8_t> v4 = address;
    if (address.size() == 16) {
      Ipv6Address v6;
      std::copy(address.begin(), address.end(), v6.begin());
      // ::1 is not mapped, so it goes with every other true IPv6 address.
      if (!IsIpv4Mapped(v6)) continue;
      v4 = v4.last(4);
    } else if (address.size() != 4) {
      continue;
    }
    // Tested after the reduction, so a mapped loopback address is dropped too. The first byte
    // decides, which covers all of 127.x.x.x.
    if (v4[0] == 127) continue;
    std::string text = DottedText(v4.first<4>());
    // Comparing the finished text also catches an address that came once as IPv4 and once in
    // mapped form.
    if (std::find(ips.begin(), ips.end(), text) == ips.end()) ips.push_back(std::move(text));
  }
  return ips;
}

std::string IpListText(const std::vector<std::string>& ips) {
  std::string text = "[";
  for (size_t i = 0; i < ips.size(); ++i) {
    if (i > 0) text += ' ';
    text += ips[i];
  }
  return text + "]";
}

}  // namespace orvanto

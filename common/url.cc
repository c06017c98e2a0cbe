#include "common/url.h"

#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "common/ip_address.h"

namespace orvanto {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Where a text is going decides which bytes it must escape.
enum class Part { kPath, kSegment, kUserInfo, kHost, kFragment };

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsSubDelim(unsigned char c) {
  return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != kNone;
}

bool IsDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ShouldEscape(unsigned char c, Part part) {
  if (IsUnreserved(c)) return false;
  if (part == Part::kHost) return !(IsSubDelim(c) || c == ':' || c == '[' || c == ']');
  switch (c) {
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (part) {
        // A path as a whole keeps its separators; only '?' would end it.
        case Part::kPath: return c == '?';
        case Part::kSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        // ':' and '@' delimit the user information itself.
        case Part::kUserInfo: return c == '@' || c == '/' || c == '?' || c == ':';
        default: return false;
      }
  }
  // Outside the fragment these sub-delims are escaped, as mainstream
  // libraries do, so that older readers of the path are not surprised.
  if (part == Part::kFragment) return !(c == '!' || c == '(' || c == ')' || c == '*');
  return true;
}

std::string Escape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, part)) {
      out += Format("%%%02X", c);
    } else {
      out += ch;
    }
  }
  return out;
}

// True when `text` is an acceptable spelling for `part`: it may keep
// sub-delims and brackets that the default escaping would encode.
bool ValidEncoded(std::string_view text, Part part) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsSubDelim(c) || c == ':' || c == '@' || c == '[' || c == ']' || c == '%') continue;
    if (ShouldEscape(c, part)) return false;
  }
  return true;
}

Error BadEscape(std::string_view text, size_t at) {
  return Error(Format("无效的百分号转义 %q", text.substr(at, 3)));
}

bool IsEscape(std::string_view text, size_t at) {
  return at + 2 < text.size() && HexDigitValue(text[at + 1]) >= 0 && HexDigitValue(text[at + 2]) >= 0;
}

Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (!IsEscape(text, i)) return BadEscape(text, i);
    out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// How a path or fragment whose escapes were checked is written back: as
// written when that is a valid spelling, so that a written form such as
// "%2F" inside a segment survives; otherwise escaped afresh from what it
// means.
std::string Spelled(std::string_view raw, Part part) {
  if (ValidEncoded(raw, part)) return std::string(raw);
  return Escape(Unescape(raw).value(), part);
}

// An address or reference as read, each part as it is written back or, for
// a path and a fragment, as written (see Spelled).
struct Parsed {
  std::string scheme;  // lower case; empty for a reference without one
  // The "//" was written, even with an empty host ("file:///x").
  bool has_authority = false;
  std::string authority;  // user information, host and port
  std::string raw_path;
  std::optional<std::string> query;
  std::optional<std::string> raw_fragment;
};

// Length of the scheme before its ':', kNone when the text has none.
Result<size_t> SchemeLength(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return kNone;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("缺少协议名");
      return i;
    }
    return kNone;
  }
  return kNone;
}

// An empty port is allowed, as RFC 3986 writes port = *DIGIT. The digits
// are only checked, never read as a number, so any count of them passes.
Status CheckPort(std::string_view colon_port) {
  if (colon_port.empty() || (colon_port[0] == ':' && IsDigits(colon_port.substr(1)))) return std::nullopt;
  return Error(Format("主机后的端口无效 %q", colon_port));
}

// Host and port as written back. An IP literal in brackets is an IPv6
// address as the installer reads one everywhere: no zone, no future forms.
Result<std::string> ParseHost(std::string_view text) {
  if (StartsWith(text, "[")) {
    const size_t close = text.rfind(']');
    if (close == kNone) return Error("主机地址缺少 \"]\"");
    if (Status bad = CheckPort(text.substr(close + 1))) return *bad;
    const std::string_view literal = text.substr(1, close - 1);
    if (!ParseIpv6(literal)) return Error(Format("无效的 IP 地址 %q", literal));
    return std::string(text);
  }
  size_t name_end = text.rfind(':');
  if (name_end == kNone) name_end = text.size();
  if (Status bad = CheckPort(text.substr(name_end))) return *bad;
  const std::string_view name = text.substr(0, name_end);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '%') {
      // Only bytes of non-ASCII characters may be escaped in a host name;
      // an escaped ASCII byte could smuggle in a delimiter.
      if (!IsEscape(name, i) || HexDigitValue(name[i + 1]) < 8) return BadEscape(name, i);
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c) && c < 0x80) {
      return Error(Format("主机名含有无效字符 %q", std::string(1, name[i])));
    }
  }
  Result<std::string> host = Unescape(name);
  if (!host) return host.error();
  return Escape(*host, Part::kHost) + std::string(text.substr(name_end));
}

// User information, host and port as written back.
Result<std::string> ParseAuthority(std::string_view authority) {
  const size_t at = authority.rfind('@');
  Result<std::string> host = ParseHost(at == kNone ? authority : authority.substr(at + 1));
  if (!host || at == kNone) return host;

  const std::string_view info = authority.substr(0, at);
  for (char ch : info) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '%' && c != '@') return Error("用户信息无效");
  }
  // The name and the password are each written back with the escapes they
  // need, so a ':' or '@' inside either stays escaped.
  const size_t colon = info.find(':');
  Result<std::string> username = Unescape(info.substr(0, colon));
  if (!username) return username.error();
  std::string written = Escape(*username, Part::kUserInfo);
  if (colon != kNone) {
    Result<std::string> password = Unescape(info.substr(colon + 1));
    if (!password) return password.error();
    written += ':';
    written += Escape(*password, Part::kUserInfo);
  }
  written += '@';
  written += *host;
  return written;
}

// Strict RFC 3986 syntax, as mainstream parsers apply it: control characters
// anywhere, a bad percent escape, a scheme that does not start with a letter,
// a first relative segment holding ':', a host with spaces or other
// characters a host cannot hold, a non-numeric port, a bad IP literal are
// refused. A path, query or fragment may hold bytes that need escaping (a
// space, UTF-8); the written form escapes them in the path and fragment.
Status Parse(std::string_view text, Parsed& url) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return Error("含有控制字符");
  }
  std::string_view rest = text;
  if (const size_t hash = rest.find('#'); hash != kNone) {
    url.raw_fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  Result<size_t> scheme_length = SchemeLength(rest);
  if (!scheme_length) return scheme_length.error();
  if (*scheme_length != kNone) {
    url.scheme = AsciiLower(rest.substr(0, *scheme_length));
    rest = rest.substr(*scheme_length + 1);
  }

  if (const size_t question = rest.find('?'); question != kNone) {
    url.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  // Such a segment would be read back as a scheme; "1http://x" ends up
  // here too, as its would-be scheme does not start with a letter.
  if (url.scheme.empty() && !StartsWith(rest, "/") && rest.substr(0, rest.find('/')).find(':') != kNone)
    return Error("相对地址的第一段含有冒号");

  if (StartsWith(rest, "//")) {
    const size_t slash = rest.find('/', 2);
    Result<std::string> authority = ParseAuthority(rest.substr(2, slash == kNone ? kNone : slash - 2));
    if (!authority) return authority.error();
    url.has_authority = true;
    url.authority = std::move(*authority);
    rest = slash == kNone ? std::string_view() : rest.substr(slash);
  }

  if (Result<std::string> path = Unescape(rest); !path) return path.error();
  url.raw_path = rest;
  if (url.raw_fragment)
    if (Result<std::string> fragment = Unescape(*url.raw_fragment); !fragment) return fragment.error();
  return std::nullopt;
}

// Scheme and authority as written back.
std::string Origin(const Parsed& url) {
  std::string out;
  if (!url.scheme.empty()) {
    out += url.scheme;
    out += ':';
  }
  if (url.has_authority) {
    out += "//";
    out += url.authority;
  }
  return out;
}

// The origin and an escaped path, such that they read back as the same
// parts: escaping a path afresh decodes "%2F" and "%3A", and a path made
// by the installer can start with "//".
std::string WithPath(std::string origin, bool has_authority, std::string_view path) {
  if (!has_authority && StartsWith(path, "//")) {
    // Would read back as an authority.
    origin += "/.";
  } else if (origin.empty() && path.substr(0, path.find('/')).find(':') != kNone) {
    // Would read back as a scheme.
    origin += "./";
  }
  origin += path;
  return origin;
}

void RemoveLastSegment(std::string& out) {
  const size_t slash = out.rfind('/');
  out.erase(slash == kNone ? 0 : slash);
}

// RFC 3986 section 5.2.4, step by step on an escaped path.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (StartsWith(in, "../")) {
      in.remove_prefix(3);
    } else if (StartsWith(in, "./")) {
      in.remove_prefix(2);
    } else if (StartsWith(in, "/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (StartsWith(in, "/../")) {
      in.remove_prefix(3);
      RemoveLastSegment(out);
    } else if (in == "/..") {
      in = "/";
      RemoveLastSegment(out);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const size_t end = in.find('/', 1);
      out += in.substr(0, end);
      in = end == kNone ? std::string_view() : in.substr(end);
    }
  }
  return out;
}

// The last element of a Windows or slash-separated file path.
std::string_view LastPathElement(std::string_view path) {
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    path.remove_prefix(2);
  size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) --start;
  path.remove_prefix(start);
  // Nothing but separators (or a bare drive): the root, as Windows names it.
  return path.empty() ? std::string_view("\\") : path;
}

std::string_view WithoutTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A package name after a query or fragment would not be a path at all.
Status RefuseQueryOrFragment(const Parsed& node, std::string_view text) {
  if (!node.query && !node.raw_fragment) return std::nullopt;
  return Error(Format("下载节点地址不能含有查询或片段 %q", text));
}

}  // namespace

std::string JoinApiUrl(std::string_view base, std::string_view path) {
  base = TrimSpace(base);
  path = TrimSpace(path);
  if (base.empty() || path.empty()) return "";
  Parsed base_url;
  if (Parse(WithoutTrailingSlashes(base), base_url)) return "";
  // With exactly one leading slash the path reads as neither an authority
  // nor a scheme, whatever it holds.
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  Parsed endpoint;
  if (Parse("/" + std::string(path), endpoint)) return "";

  std::string out = WithPath(Origin(base_url), base_url.has_authority,
                             RemoveDotSegments(Spelled(endpoint.raw_path, Part::kPath)));
  if (endpoint.query) {
    out += '?';
    out += *endpoint.query;
  }
  if (endpoint.raw_fragment && !endpoint.raw_fragment->empty()) {
    out += '#';
    out += Spelled(*endpoint.raw_fragment, Part::kFragment);
  }
  return out;
}

std::string NodeAddress::PackageAddress(std::string_view package_file) const {
  const std::string path = raw_path_ + '/' + Escape(LastPathElement(package_file), Part::kSegment);
  return WithPath(origin_, has_authority_, Spelled(path, Part::kPath));
}

Result<NodeAddress> ParseNodeAddress(std::string_view text) {
  if (TrimSpace(text).empty()) return Error("下载节点地址为空");
  Parsed node;
  if (Status bad = Parse(WithoutTrailingSlashes(text), node)) return Errorf("无法解析地址 %q: %w", text, *bad);
  if (Status bad = RefuseQueryOrFragment(node, text)) return *bad;
  return NodeAddress(Origin(node), node.has_authority, std::move(node.raw_path));
}

bool HasUrlScheme(std::string_view text) {
  Result<size_t> length = SchemeLength(text);
  return length && *length != kNone && *length >= 2;
}

Result<HttpAddress> ParseHttpAddress(std::string_view text) {
  Parsed url;
  if (Status bad = Parse(text, url)) return Errorf("无法解析地址 %q: %w", text, *bad);
  if (url.scheme != "http" && url.scheme != "https") return Error(Format("不是 http(s) 地址 %q", text));
  if (!url.has_authority) return Error(Format("地址缺少 \"//\" %q", text));
  if (url.authority.find('@') != std::string::npos) return Error(Format("地址不能含有用户名或密码 %q", text));
  // No request can be made without a host; a port alone is none.
  if (url.authority.empty() || url.authority[0] == ':') return Error(Format("地址缺少主机名 %q", text));
  std::string written = WithPath(Origin(url), true, Spelled(url.raw_path, Part::kPath));
  if (url.query) written += '?' + *url.query;
  if (url.raw_fragment) written += '#' + Spelled(*url.raw_fragment, Part::kFragment);
  return HttpAddress{std::move(written)};
}

std::string AddressShown(std::string_view address) {
  const size_t cut = address.find_first_of("?#");
  if (cut == kNone) return std::string(address);
  return std::string(address.substr(0, cut)) + "?…";
}

Result<std::string> BuildDownloadUrl(std::string_view node_url, std::string_view package_file) {
  if (TrimSpace(node_url).empty()) return Error("下载节点地址为空");
  if (TrimSpace(package_file).empty()) return Error("下载文件名为空");
  const std::string_view stripped = WithoutTrailingSlashes(node_url);
  Parsed node;
  if (Status bad = Parse(stripped, node)) {
    // Named as the address it was to become, which is what the download
    // reports.
    const std::string address =
        std::string(stripped) + '/' + Escape(LastPathElement(package_file), Part::kSegment);
    return Errorf("下载地址无效: %w", Errorf("无法解析地址 %q: %w", address, *bad));
  }
  if (Status bad = RefuseQueryOrFragment(node, node_url)) return Errorf("下载地址无效: %w", *bad);
  return NodeAddress(Origin(node), node.has_authority, std::move(node.raw_path)).PackageAddress(package_file);
}

}  // namespace orvanto

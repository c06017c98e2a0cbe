#include "common/url.h"

#include "base/format.h"
#include "base/strings.h"

namespace orvanto {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Where a text is going decides which bytes it must escape.
enum class Part { kPath, kSegment, kUserInfo, kHost, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsUnreserved(unsigned char c) {
  return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsSubDelim(unsigned char c) {
  return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != kNone;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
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
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, part)) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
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

Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return BadEscape(text, i);
    out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// A written path is kept only when the default escaping would spell it
// differently, so that RawPath stays empty in the common case.
Status SetPath(Url& url, std::string_view escaped) {
  Result<std::string> path = Unescape(escaped);
  if (!path) return path.error();
  url.Path = std::move(*path);
  url.RawPath = Escape(url.Path, Part::kPath) == escaped ? "" : std::string(escaped);
  return std::nullopt;
}

Status SetFragment(Url& url, std::string_view escaped) {
  Result<std::string> fragment = Unescape(escaped);
  if (!fragment) return fragment.error();
  url.Fragment = std::move(*fragment);
  url.RawFragment = Escape(url.Fragment, Part::kFragment) == escaped ? "" : std::string(escaped);
  return std::nullopt;
}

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

bool IsIPv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  for (;;) {
    const size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
      value = value * 10 + (text[i++] - '0');
    const size_t len = i - start;
    // dec-octet: no leading zero, at most 255.
    if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return false;
    if (++parts == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

bool IsIPv6(std::string_view text) {
  int groups = 0;
  bool elided = false;
  size_t i = 0;
  if (StartsWith(text, "::")) {
    elided = true;
    i = 2;
    if (i == text.size()) return true;
  }
  for (;;) {
    size_t end = text.find(':', i);
    if (end == kNone) end = text.size();
    const std::string_view piece = text.substr(i, end - i);
    if (piece.find('.') != kNone) {
      // An IPv4 tail counts as two groups and must come last.
      if (end != text.size() || !IsIPv4(piece)) return false;
      groups += 2;
      break;
    }
    if (piece.empty() || piece.size() > 4) return false;
    for (char c : piece)
      if (!IsHex(c)) return false;
    ++groups;
    if (end == text.size()) break;
    if (end + 1 < text.size() && text[end + 1] == ':') {
      if (elided) return false;
      elided = true;
      i = end + 2;
      if (i == text.size()) break;
    } else {
      i = end + 1;
      if (i == text.size()) return false;
    }
  }
  return elided ? groups <= 7 : groups == 8;
}

bool IsIPvFuture(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  const size_t dot = text.find('.');
  if (dot == kNone || dot < 2 || dot + 1 == text.size()) return false;
  for (char c : text.substr(1, dot - 1))
    if (!IsHex(c)) return false;
  for (char ch : text.substr(dot + 1)) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') return false;
  }
  return true;
}

// An empty port is allowed, as RFC 3986 writes port = *DIGIT.
Status CheckPort(std::string_view colonPort) {
  if (colonPort.empty() || (colonPort[0] == ':' && IsDigits(colonPort.substr(1)))) return std::nullopt;
  return Error(Format("主机后的端口无效 %q", colonPort));
}

// A zone (RFC 6874) is decoded; its bytes stay within what the written form
// can escape back unambiguously.
Result<std::string> DecodeZone(std::string_view zone) {
  if (zone.empty()) return Error("IPv6 地址的区域标识为空");
  Result<std::string> decoded = Unescape(zone);
  if (!decoded) return decoded.error();
  for (char ch : zone) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsUnreserved(c) && c != '%') return Error(Format("主机名含有无效字符 %q", std::string(1, ch)));
  }
  for (char ch : *decoded) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsUnreserved(c) && c != ' ' && c != '%' && c < 0x80)
      return Error(Format("IPv6 地址的区域标识无效 %q", zone));
  }
  return decoded;
}

Result<std::string> ParseHost(std::string_view text) {
  if (StartsWith(text, "[")) {
    const size_t close = text.rfind(']');
    if (close == kNone) return Error("主机地址缺少 \"]\"");
    const std::string_view colonPort = text.substr(close + 1);
    if (Status bad = CheckPort(colonPort)) return *bad;
    const std::string_view literal = text.substr(1, close - 1);
    if (IsIPvFuture(literal)) return std::string(text);
    const size_t zoneAt = literal.find("%25");
    const std::string_view address = literal.substr(0, zoneAt);
    if (!IsIPv6(address)) return Error(Format("无效的 IP 地址 %q", literal));
    std::string host = "[";
    host += address;
    if (zoneAt != kNone) {
      Result<std::string> zone = DecodeZone(literal.substr(zoneAt + 3));
      if (!zone) return zone.error();
      host += '%';
      host += *zone;
    }
    host += ']';
    host += colonPort;
    return host;
  }
  size_t nameEnd = text.rfind(':');
  if (nameEnd == kNone) nameEnd = text.size();
  if (Status bad = CheckPort(text.substr(nameEnd))) return *bad;
  const std::string_view name = text.substr(0, nameEnd);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '%') {
      // Only bytes of non-ASCII characters may be escaped in a host name;
      // an escaped ASCII byte could smuggle in a delimiter.
      if (i + 2 >= name.size() || !IsHex(name[i + 1]) || !IsHex(name[i + 2])) return BadEscape(name, i);
      if (HexValue(name[i + 1]) < 8) return BadEscape(name, i);
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c) && c < 0x80) {
      return Error(Format("主机名含有无效字符 %q", std::string(1, name[i])));
    }
  }
  Result<std::string> host = Unescape(name);
  if (!host) return host.error();
  *host += text.substr(nameEnd);
  return host;
}

Status ParseAuthority(std::string_view authority, Url& url) {
  const size_t at = authority.rfind('@');
  Result<std::string> host = ParseHost(at == kNone ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.Host = std::move(*host);
  if (at == kNone) return std::nullopt;

  const std::string_view info = authority.substr(0, at);
  for (char ch : info) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '%' && c != '@')
      return Error("用户信息无效");
  }
  const size_t colon = info.find(':');
  Result<std::string> username = Unescape(info.substr(0, colon));
  if (!username) return username.error();
  UserInfo user{std::move(*username), std::nullopt};
  if (colon != kNone) {
    Result<std::string> password = Unescape(info.substr(colon + 1));
    if (!password) return password.error();
    user.Password = std::move(*password);
  }
  url.User = std::move(user);
  return std::nullopt;
}

Status Parse(std::string_view text, Url& url) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return Error("含有控制字符");
  }
  std::string_view rest = text;
  std::string_view fragment;
  if (const size_t hash = rest.find('#'); hash != kNone) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  Result<size_t> schemeLength = SchemeLength(rest);
  if (!schemeLength) return schemeLength.error();
  if (*schemeLength != kNone) {
    url.Scheme = AsciiLower(rest.substr(0, *schemeLength));
    rest = rest.substr(*schemeLength + 1);
  }

  if (const size_t question = rest.find('?'); question != kNone) {
    url.HasQuery = true;
    url.RawQuery = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  // Such a segment would be read back as a scheme; "1http://x" ends up
  // here too, as its would-be scheme does not start with a letter.
  if (url.Scheme.empty() && !StartsWith(rest, "/") && rest.substr(0, rest.find('/')).find(':') != kNone)
    return Error("相对地址的第一段含有冒号");

  if (StartsWith(rest, "//")) {
    const size_t slash = rest.find('/', 2);
    const std::string_view authority = rest.substr(2, slash == kNone ? kNone : slash - 2);
    rest = slash == kNone ? std::string_view() : rest.substr(slash);
    url.HasAuthority = true;
    if (Status bad = ParseAuthority(authority, url)) return bad;
  }

  if (Status bad = SetPath(url, rest)) return bad;
  if (!fragment.empty())
    if (Status bad = SetFragment(url, fragment)) return bad;
  return std::nullopt;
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

bool AuthorityDefined(const Url& url) { return url.HasAuthority || !url.Host.empty() || url.User; }

void CopyAuthority(const Url& from, Url& to) {
  to.User = from.User;
  to.HasAuthority = AuthorityDefined(from);
  to.Host = from.Host;
}

void CopyQuery(const Url& from, Url& to) {
  to.HasQuery = from.HasQuery;
  to.RawQuery = from.RawQuery;
}

// The last element of a Windows or slash-separated file path.
std::string_view LastPathElement(std::string_view path) {
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    path.remove_prefix(2);
  size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  path.remove_prefix(start);
  // Nothing but separators (or a bare drive): the root, as Windows names it.
  return path.empty() ? std::string_view("\\") : path;
}

}  // namespace

std::string_view Url::Hostname() const {
  std::string_view host = Host;
  if (const size_t colon = host.rfind(':'); colon != kNone && IsDigits(host.substr(colon + 1)))
    host = host.substr(0, colon);
  if (StartsWith(host, "[") && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

std::string_view Url::Port() const {
  std::string_view host = Host;
  const size_t colon = host.rfind(':');
  if (colon == kNone || !IsDigits(host.substr(colon + 1))) return {};
  return host.substr(colon + 1);
}

std::string Url::EscapedPath() const {
  if (!RawPath.empty() && ValidEncoded(RawPath, Part::kPath)) {
    Result<std::string> decoded = Unescape(RawPath);
    if (decoded && *decoded == Path) return RawPath;
  }
  return Escape(Path, Part::kPath);
}

std::string Url::EscapedFragment() const {
  if (!RawFragment.empty() && ValidEncoded(RawFragment, Part::kFragment)) {
    Result<std::string> decoded = Unescape(RawFragment);
    if (decoded && *decoded == Fragment) return RawFragment;
  }
  return Escape(Fragment, Part::kFragment);
}

std::string Url::RequestTarget() const {
  std::string target = EscapedPath();
  if (target.empty()) target = "/";
  if (HasQuery) {
    target += '?';
    target += RawQuery;
  }
  return target;
}

std::string Url::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  const bool authority = AuthorityDefined(*this);
  if (authority) {
    out += "//";
    if (User) {
      out += Escape(User->Username, Part::kUserInfo);
      if (User->Password) {
        out += ':';
        out += Escape(*User->Password, Part::kUserInfo);
      }
      out += '@';
    }
    out += Escape(Host, Part::kHost);
  }
  const std::string path = EscapedPath();
  if (authority) {
    if (!path.empty() && path[0] != '/') out += '/';
  } else if (StartsWith(path, "//")) {
    // Would read back as an authority.
    out += "/.";
  } else if (out.empty() && path.substr(0, path.find('/')).find(':') != kNone) {
    // Would read back as a scheme.
    out += "./";
  }
  out += path;
  if (HasQuery) {
    out += '?';
    out += RawQuery;
  }
  if (!Fragment.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  Url url;
  if (Status bad = Parse(text, url)) return Errorf("无法解析地址 %q: %w", text, *bad);
  return url;
}

Url ResolveReference(const Url& base, const Url& ref) {
  Url target;
  std::string path;
  if (!ref.Scheme.empty()) {
    target.Scheme = ref.Scheme;
    CopyAuthority(ref, target);
    path = RemoveDotSegments(ref.EscapedPath());
    CopyQuery(ref, target);
  } else {
    if (AuthorityDefined(ref)) {
      CopyAuthority(ref, target);
      path = RemoveDotSegments(ref.EscapedPath());
      CopyQuery(ref, target);
    } else {
      const std::string refPath = ref.EscapedPath();
      if (refPath.empty()) {
        path = base.EscapedPath();
        CopyQuery(ref.HasQuery ? ref : base, target);
      } else {
        if (refPath[0] == '/') {
          path = RemoveDotSegments(refPath);
        } else {
          // Merge (section 5.2.3).
          const std::string basePath = base.EscapedPath();
          std::string merged;
          if (AuthorityDefined(base) && basePath.empty()) {
            merged = "/" + refPath;
          } else {
            const size_t slash = basePath.rfind('/');
            merged = (slash == kNone ? "" : basePath.substr(0, slash + 1)) + refPath;
          }
          path = RemoveDotSegments(merged);
        }
        CopyQuery(ref, target);
      }
      CopyAuthority(base, target);
    }
    target.Scheme = base.Scheme;
  }
  // Both inputs were valid spellings, so their combination decodes.
  (void)SetPath(target, path);
  target.Fragment = ref.Fragment;
  target.RawFragment = ref.RawFragment;
  return target;
}

std::string PathEscape(std::string_view segment) { return Escape(segment, Part::kSegment); }

std::string JoinAPIURL(std::string_view base, std::string_view path) {
  base = TrimSpace(base);
  path = TrimSpace(path);
  if (base.empty() || path.empty()) return "";
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  Result<Url> baseUrl = ParseUrl(base);
  if (!baseUrl) return "";
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  Result<Url> ref = ParseUrl("/" + std::string(path));
  if (!ref) return "";
  return ResolveReference(*baseUrl, *ref).String();
}

Result<std::string> BuildDownloadURL(std::string_view nodeURL, std::string_view packageFile) {
  if (TrimSpace(nodeURL).empty()) return Error("下载节点地址为空");
  if (TrimSpace(packageFile).empty()) return Error("下载文件名为空");
  while (!nodeURL.empty() && nodeURL.back() == '/') nodeURL.remove_suffix(1);
  std::string address(nodeURL);
  address += '/';
  address += PathEscape(LastPathElement(packageFile));
  Result<Url> url = ParseUrl(address);
  if (!url) return Errorf("下载地址无效: %w", url.error());
  return url->String();
}

}  // namespace orvanto

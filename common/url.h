// The addresses the installer forms from its built-in settings (a publisher
// service endpoint from the API base, a package on a download node) and the
// one an administrator may name (-package). All are read with RFC 3986's
// syntax, as mainstream parsers apply it, and written back in the usual form.
#ifndef ORVANTO_COMMON_URL_H_
#define ORVANTO_COMMON_URL_H_

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace orvanto {

// The address of a publisher service endpoint: the base's scheme, user
// information, host and port with `path` as its whole path (a path, query
// or fragment on the base is dropped). The path keeps its own query and
// fragment, loses its leading slashes and its dot segments, and is escaped
// where a path must be. Both texts are trimmed. The empty text when either
// is blank or does not parse.
std::string JoinApiUrl(std::string_view base, std::string_view path);

// A download node's address, read once; each package address on the node is
// formed from it without reading the node's text again.
class NodeAddress {
 public:
  // The address of the package `package_file` on this node. Only the last
  // element of that Windows or '/'-separated path counts, escaped as one
  // path segment; the whole path is then spelled as one, as a node path
  // that needed escaping is escaped afresh with the package name in it.
  std::string PackageAddress(std::string_view package_file) const;

 private:
  NodeAddress(std::string origin, bool has_authority, std::string raw_path)
      : origin_(std::move(origin)), has_authority_(has_authority), raw_path_(std::move(raw_path)) {}

  friend Result<NodeAddress> ParseNodeAddress(std::string_view text);
  friend Result<std::string> BuildDownloadUrl(std::string_view node_url, std::string_view package_file);

  std::string origin_;  // scheme and authority as written back
  bool has_authority_;
  std::string raw_path_;  // as the node's text spells it, without trailing '/'
};

// Reads a node address. Trailing slashes are dropped, nothing is trimmed.
// Errors: "下载节点地址为空" for a blank text, "无法解析地址 <text>: <why>"
// for text that does not parse, and a refusal of a query or fragment, after
// which no package could be named.
Result<NodeAddress> ParseNodeAddress(std::string_view text);

// The package address in one step, as the download reports it: a blank node
// or package name is refused first, and a node that does not parse is
// "下载地址无效: 无法解析地址 <node>/<package>: <why>".
Result<std::string> BuildDownloadUrl(std::string_view node_url, std::string_view package_file);

// Whether `text` starts with a URL scheme and its colon. A scheme is two
// characters or more here, so a drive letter ("C:\\p.zip") is none: such a
// text is a Windows path.
bool HasUrlScheme(std::string_view text);

// An http:// or https:// address, the scheme in any letter case, read as a
// node address is. Errors: another scheme or none, no "//" after it, user
// information (no request would send a name or password, and every line
// naming the address would show them), no host, or text that does not parse.
struct HttpAddress {
  std::string url;  // as requested: written back, the scheme in lower case
};
Result<HttpAddress> ParseHttpAddress(std::string_view text);

// An address as printed and reported: its query and fragment, which may carry
// a secret (a signed address, "?token="), shown as the two characters "?…".
// The request goes to the whole address.
std::string AddressShown(std::string_view address);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_URL_H_

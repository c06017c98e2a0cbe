// URLs after RFC 3986: parsing, reference resolution and the usual written
// form, plus the two addresses the installer builds from its settings (a
// service endpoint, a package on a download node).
#ifndef ORVANTO_COMMON_URL_H_
#define ORVANTO_COMMON_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanto {

// Shared record: fields are capitalised.
struct UserInfo {
  std::string Username;                 // decoded
  std::optional<std::string> Password;  // decoded; absent without a ':'
};

// A parsed URL or relative reference. Decoded fields hold the text as meant;
// the raw fields keep how it was written, so that a written form such as
// "%2F" inside a segment survives a round trip.
struct Url {
  std::string Scheme;  // lower case; empty for a reference without one
  std::optional<UserInfo> User;
  // The "//" was written, even with an empty host ("file:///x").
  bool HasAuthority = false;
  // Decoded, with ":port" when one was given; an IPv6 address stays in
  // brackets and its zone follows a single '%'.
  std::string Host;
  std::string Path;     // decoded
  std::string RawPath;  // as written, when that differs from EscapedPath's default
  bool HasQuery = false;  // a '?' was written, possibly with nothing after it
  std::string RawQuery;   // as written, without the '?'
  std::string Fragment;     // decoded, without the '#'; empty is not written
  std::string RawFragment;  // as written, when that differs from the default

  // Host without port and without IPv6 brackets.
  std::string_view Hostname() const;
  // The digits after the host's last ':', or empty.
  std::string_view Port() const;
  // RawPath when it is a valid spelling of Path, otherwise Path escaped.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // What an HTTP request line names: escaped path ("/" when empty), then
  // '?' and the raw query when there is one.
  std::string RequestTarget() const;
  // The usual written form.
  std::string String() const;
};

// Strict RFC 3986 syntax, as mainstream parsers apply it: control characters
// anywhere, a bad percent escape, a scheme that does not start with a letter,
// a first relative segment holding ':', a host with spaces or other
// characters a host cannot hold, a non-numeric port, a bad IP literal are
// refused. A path, query or fragment may hold bytes that need escaping (a
// space, UTF-8); the written form escapes them in the path and fragment.
Result<Url> ParseUrl(std::string_view text);

// RFC 3986 section 5.2, dot segments removed.
Url ResolveReference(const Url& base, const Url& ref);

// Escapes one path segment: letters, digits, - _ . ~ $ & + : = @ stay,
// every other byte (a '/' too) becomes %XX with upper-case digits.
std::string PathEscape(std::string_view segment);

// The address of a publisher service endpoint: the base's scheme, user
// information, host and port with `path` as its whole path (a path on the
// base is dropped). The empty text when the address cannot be formed.
std::string JoinAPIURL(std::string_view base, std::string_view path);

// The address of the package `packageFile` (only its last path element
// counts) on the download node at `nodeURL`.
Result<std::string> BuildDownloadURL(std::string_view nodeURL, std::string_view packageFile);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_URL_H_

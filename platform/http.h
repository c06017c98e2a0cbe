// HTTP(S) exchanges. Every request of the installer goes through a client
// made here, so flows are tested with a fake transport.
#ifndef ORVANTO_PLATFORM_HTTP_H_
#define ORVANTO_PLATFORM_HTTP_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvanto {

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD or POST
  std::string url;
  // Sent as given; a request without User-Agent gets the client's default.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The reply's body, read in chunks. Reading past the exchange's deadline,
// from a body that crawls below the client's limit, from a connection cut
// short, or from a body shorter than its declared length, or a corrupt
// compressed body, gives an error.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Up to `size` bytes, as soon as at least one is there: a slow link hands
  // out what has arrived rather than making the caller wait for a full
  // buffer. 0 at the end of the body.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
};

struct HttpResponse {
  int status = 0;
  // The declared length; none when the server declared none, or when the
  // body arrives compressed and is undone on the way.
  std::optional<int64_t> content_length;
  // The client undid a gzip body on the way (the content-encoding and
  // content-length headers are then gone): the bytes read are not the bytes
  // sent, so no range of them can be asked for later.
  bool inflated = false;
  // Header names in lower case, values as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // Never null for a response that came back; released closes the exchange.
  std::unique_ptr<HttpBody> body;
};

enum class ProxyMode {
  kSystemDefault,  // the machine's proxy settings
  kNone,           // always direct
};

// The least a body must keep delivering: the exchange fails once fewer than
// `min_bytes` arrived in some stretch of `window` of the body, counted from
// the response's headers. A body that keeps moving faster than that runs to
// its end however long it takes. Either field zero means no such limit.
struct CrawlLimit {
  int64_t min_bytes = 0;
  std::chrono::milliseconds window{0};
};

struct HttpClientOptions {
  // One limit over the whole exchange: connection, TLS, redirects and the
  // body's last byte. Zero means none.
  std::chrono::milliseconds timeout{0};
  // A separate limit on connection set-up alone. Zero means none.
  std::chrono::milliseconds connect_timeout{0};
  ProxyMode proxy = ProxyMode::kSystemDefault;
  // Offer gzip and undo it transparently (the declared length is then none).
  bool accept_gzip = false;
  // A limit on the wait for the response: from the start of the exchange to
  // its headers, redirects included; the body is not under it. Zero means
  // none. Meant for long downloads, with `crawl_limit` for the body, where
  // `timeout` would cut a slow but moving transfer.
  std::chrono::milliseconds response_timeout{0};
  // Without one (and without `timeout`), a read of the body that gets
  // nothing fails after WinHTTP's own receive timer, 30 s by default.
  CrawlLimit crawl_limit;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Redirects are followed as usual; certificates are verified as usual.
  // The error's message names the method and the address, as in
  // Get "https://host/path": <reason>.
  virtual Result<HttpResponse> Do(const HttpRequest& request) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) = 0;
};

// The agent that goes out on requests that set none.
inline constexpr char kDefaultUserAgent[] = "Orvanto-HTTP/2.0";

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_HTTP_H_

// A scripted HTTP transport: replies chosen per address, every request kept.
#ifndef ORVANTO_PLATFORM_TESTING_FAKE_HTTP_H_
#define ORVANTO_PLATFORM_TESTING_FAKE_HTTP_H_

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"

namespace orvanto {

struct FakeReply {
  int status = 200;
  std::string body;
  std::optional<int64_t> content_length;
  // The exchange fails before any reply.
  Status exchange_error;
  // Reading fails after `body` has been handed out.
  Status read_error;
  // At most this many bytes per Read, as a slow link hands out what has
  // arrived; 0: as many as the reader asks for.
  size_t read_piece = 0;
  // Response headers, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeHttpTransport : public HttpTransport {
 public:
  struct Sent {
    HttpRequest request;
    HttpClientOptions options;
  };

  // Addresses without a reply fail as a refused connection would.
  void Reply(const std::string& url, FakeReply reply);
  // One reply per request in this order; the last one then stays.
  void ReplyInTurn(const std::string& url, std::vector<FakeReply> replies);
  std::vector<Sent> sent() const;

  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) override;

 private:
  friend class FakeHttpClient;
  Result<HttpResponse> Do(const HttpRequest& request, const HttpClientOptions& options);

  mutable std::mutex mu_;
  std::map<std::string, std::deque<FakeReply>> replies_;
  std::vector<Sent> sent_;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_FAKE_HTTP_H_

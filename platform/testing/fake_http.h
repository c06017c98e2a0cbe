// A scripted HTTP transport: replies chosen per address, every request kept.
#ifndef ORVANTO_PLATFORM_TESTING_FAKE_HTTP_H_
#define ORVANTO_PLATFORM_TESTING_FAKE_HTTP_H_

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
};

class FakeHttpTransport : public HttpTransport {
 public:
  struct Sent {
    HttpRequest request;
    HttpClientOptions options;
  };

  // Addresses without a reply fail as a refused connection would.
  void Reply(const std::string& url, FakeReply reply);
  std::vector<Sent> sent() const;

  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) override;

 private:
  friend class FakeHttpClient;
  Result<HttpResponse> Do(const HttpRequest& request, const HttpClientOptions& options);

  mutable std::mutex mu_;
  std::map<std::string, FakeReply> replies_;
  std::vector<Sent> sent_;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_FAKE_HTTP_H_

#include "platform/testing/fake_http.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvanto {

class FakeHttpBody : public HttpBody {
 public:
  FakeHttpBody(std::string bytes, Status error, size_t piece)
      : bytes_(std::move(bytes)), error_(std::move(error)), piece_(piece) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    if (piece_ > 0) size = std::min(size, piece_);
    if (offset_ < bytes_.size()) {
      const size_t n = std::min(size, bytes_.size() - offset_);
      std::memcpy(buffer, bytes_.data() + offset_, n);
      offset_ += n;
      return n;
    }
    if (error_) return *error_;
    return size_t{0};
  }

 private:
  std::string bytes_;
  size_t offset_ = 0;
  Status error_;
  size_t piece_;
};

class FakeHttpClient : public HttpClient {
 public:
  FakeHttpClient(FakeHttpTransport& transport, HttpClientOptions options)
      : transport_(transport), options_(options) {}
  Result<HttpResponse> Do(const HttpRequest& request) override { return transport_.Do(request, options_); }

 private:
  FakeHttpTransport& transport_;
  HttpClientOptions options_;
};

void FakeHttpTransport::Reply(const std::string& url, FakeReply reply) { ReplyInTurn(url, {std::move(reply)}); }

void FakeHttpTransport::ReplyInTurn(const std::string& url, std::vector<FakeReply> replies) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[url] = std::deque<FakeReply>(replies.begin(), replies.end());
}

std::vector<FakeHttpTransport::Sent> FakeHttpTransport::sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

std::unique_ptr<HttpClient> FakeHttpTransport::NewClient(const HttpClientOptions& options) {
  return std::make_unique<FakeHttpClient>(*this, options);
}

Result<HttpResponse> FakeHttpTransport::Do(const HttpRequest& request, const HttpClientOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  sent_.push_back({request, options});
  std::string method = request.method;
  for (size_t i = 1; i < method.size(); ++i) method[i] = static_cast<char>(std::tolower(method[i]));
  auto it = replies_.find(request.url);
  if (it == replies_.end() || it->second.empty())
    return Error(method + " \"" + request.url + "\": 无法连接到服务器 (WinHTTP 12029)");
  const FakeReply reply = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  if (reply.exchange_error) return Error(method + " \"" + request.url + "\": " + reply.exchange_error->message());
  HttpResponse response;
  response.status = reply.status;
  response.content_length = reply.content_length;
  response.headers = reply.headers;
  // As the real client: a gzip body it offered to undo comes out undone
  // (`body` is then the undone text), without the headers that described
  // what was sent.
  bool own_encoding = false;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "accept-encoding") own_encoding = true;
  }
  const auto gzip = std::find_if(response.headers.begin(), response.headers.end(), [](const auto& header) {
    return header.first == "content-encoding" && header.second == "gzip";
  });
  if (options.accept_gzip && !own_encoding && gzip != response.headers.end()) {
    response.inflated = true;
    response.content_length.reset();
    std::erase_if(response.headers, [](const auto& header) {
      return header.first == "content-encoding" || header.first == "content-length";
    });
  }
  response.body = std::make_unique<FakeHttpBody>(reply.body, reply.read_error, reply.read_piece);
  return response;
}

}  // namespace orvanto

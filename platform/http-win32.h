// HTTP(S) through Windows' WinHTTP.
#ifndef ORVANTO_PLATFORM_HTTP_WIN32_H_
#define ORVANTO_PLATFORM_HTTP_WIN32_H_

#include <memory>

#include "platform/http.h"

namespace orvanto {

// Each client owns one WinHTTP session (its own connection pool). A client
// serves one thread at a time; separate clients may run on separate threads.
// A body may outlive the client that produced it.
class Win32HttpTransport : public HttpTransport {
 public:
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) override;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_HTTP_WIN32_H_

// A gzip-encoded reply body undone on the way, in pieces no larger than the
// reader asks for.
#ifndef ORVANTO_PLATFORM_GUNZIP_BODY_H_
#define ORVANTO_PLATFORM_GUNZIP_BODY_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gzip.h"
#include "platform/http.h"

namespace orvanto {

// Reads the compressed body from `raw` only when the bytes already taken
// are used up, and inflates straight into the reader's buffer: each Read
// undoes at most min(size, 1 MiB). Nothing decoded is ever held here, so a
// compressed piece that expands a thousandfold costs the reader's buffer
// and zlib's 32 KiB window, not the expansion. The compressed side holds
// one raw read of at most 1 MiB (and the decoder's copy of it).
//
// A corrupt or unfinished stream fails as "<context>: gzip ..."; a failure
// of `raw` comes through as it is. Either way the raw body is let go and
// every later Read gives the same error.
class GunzipBody : public HttpBody {
 public:
  GunzipBody(std::unique_ptr<HttpBody> raw, std::string context);

  Result<size_t> Read(char* buffer, size_t size) override;

 private:
  Error Failed(Error error);

  std::unique_ptr<HttpBody> raw_;
  std::string context_;
  GzipDecoder decoder_;
  std::vector<char> input_;
  bool finished_ = false;
  std::optional<Error> failed_;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_GUNZIP_BODY_H_

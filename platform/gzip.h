// Streaming gunzip, for replies that arrive with Content-Encoding: gzip.
#ifndef ORVANTO_PLATFORM_GZIP_H_
#define ORVANTO_PLATFORM_GZIP_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanto {

// Undoes a gzip stream fed in pieces of any size. Concatenated members are
// one stream, as gzip(1) treats them. Once it has failed, it stays failed.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // The bytes that `input` completes; an error once the stream is corrupt.
  Result<std::string> Feed(std::string_view input);
  // After the last piece: an error when the stream stopped short of the end
  // of a member (or never began).
  Status Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_GZIP_H_

// Streaming gunzip, for replies that arrive with Content-Encoding: gzip.
#ifndef ORVANTO_PLATFORM_GZIP_H_
#define ORVANTO_PLATFORM_GZIP_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanto {

// Undoes a gzip stream fed in pieces of any size. Concatenated members are
// one stream, as gzip(1) treats them. Once it has failed, it stays failed.
//
// Two ways to drive it: Feed hands back everything a piece completes, which
// suits small bodies; Append then Read hands back as much as the caller has
// room for, so a piece that expands a thousandfold costs no more memory than
// the caller's buffer.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // The bytes that `input` completes; an error once the stream is corrupt.
  // Input appended earlier and not yet read is undone first.
  Result<std::string> Feed(std::string_view input);

  // Keeps a copy of `input` for the Reads that follow.
  void Append(std::string_view input);
  // Up to `size` undone bytes of the input appended so far; 0 once that
  // input is used up and more is needed (or the stream has ended); an error
  // once the stream is corrupt.
  Result<size_t> Read(char* out, size_t size);

  // After the last piece: an error when the stream stopped short of the end
  // of a member (or never began).
  Status Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_GZIP_H_

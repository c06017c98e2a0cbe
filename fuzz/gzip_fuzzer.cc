// The input is a gzip stream, fed once whole and once in pieces: both ways
// must agree, since replies arrive in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gzip.h"

namespace {

struct Outcome {
  bool ok = true;
  std::string bytes;
};

Outcome Decode(std::string_view input, size_t piece) {
  orvanto::GzipDecoder decoder;
  Outcome outcome;
  for (size_t at = 0; at < input.size(); at += piece) {
    orvanto::Result<std::string> out = decoder.Feed(input.substr(at, piece));
    if (!out) return {false, {}};
    outcome.bytes += *out;
  }
  if (decoder.Finish()) return {false, {}};
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size of the second decoding.
  const size_t piece = data[0] % 17 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Decode(input, input.size() + 1);
  const Outcome pieces = Decode(input, piece);
  if (whole.ok != pieces.ok || whole.bytes != pieces.bytes) __builtin_trap();
  return 0;
}

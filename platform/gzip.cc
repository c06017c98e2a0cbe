#include "platform/gzip.h"

#include <zlib.h>

#include <optional>

namespace orvanto {

struct GzipDecoder::State {
  z_stream stream{};
  bool ready = false;      // inflateInit2 succeeded
  bool in_member = false;  // inside a member whose end has not come yet
  std::optional<Error> failed;
};

GzipDecoder::GzipDecoder() : state_(std::make_unique<State>()) {
  // 16 + MAX_WBITS: gzip framing only, so a raw deflate or zlib stream
  // mislabelled as gzip is refused rather than guessed at.
  state_->ready = inflateInit2(&state_->stream, 16 + MAX_WBITS) == Z_OK;
  if (!state_->ready) state_->failed = Error("无法初始化 gzip 解压");
}

GzipDecoder::~GzipDecoder() {
  if (state_->ready) inflateEnd(&state_->stream);
}

Result<std::string> GzipDecoder::Feed(std::string_view input) {
  State& s = *state_;
  if (s.failed) return *s.failed;
  std::string out;
  if (input.empty()) return out;
  z_stream& z = s.stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  unsigned char buffer[16384];
  for (;;) {
    if (!s.in_member) {
      if (z.avail_in == 0) break;
      // Bytes after a member's trailer start the next member.
      inflateReset(&z);
      s.in_member = true;
    }
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    if (rc == Z_STREAM_END) {
      s.in_member = false;
      continue;
    }
    // A full buffer may leave output inside zlib even with no input left.
    if (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) continue;
    if (rc == Z_OK || rc == Z_BUF_ERROR) break;  // waits for more input
    std::string message = "gzip 数据损坏";
    if (z.msg != nullptr) message += std::string(" (") + z.msg + ")";
    s.failed = Error(message);
    return *s.failed;
  }
  z.next_in = nullptr;
  return out;
}

Status GzipDecoder::Finish() {
  State& s = *state_;
  if (s.failed) return *s.failed;
  // An empty body carries no member at all and means empty content.
  if (s.in_member) return Error("gzip 数据不完整");
  return std::nullopt;
}

}  // namespace orvanto

#include "platform/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace orvanto {

struct GzipDecoder::State {
  z_stream stream{};
  bool ready = false;      // inflateInit2 succeeded
  bool in_member = false;  // inside a member whose end has not come yet
  std::optional<Error> failed;
  // Appended input; zlib's next_in points into it while any is left.
  std::string input;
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

void GzipDecoder::Append(std::string_view input) {
  State& s = *state_;
  if (s.failed || input.empty()) return;
  z_stream& z = s.stream;
  // Only the part zlib has not taken yet is worth keeping.
  const size_t left = z.avail_in;
  if (left > 0 && reinterpret_cast<char*>(z.next_in) != s.input.data())
    s.input.erase(0, s.input.size() - left);
  else if (left == 0)
    s.input.clear();
  s.input.append(input);
  z.next_in = reinterpret_cast<Bytef*>(s.input.data());
  z.avail_in = static_cast<uInt>(s.input.size());
}

Result<size_t> GzipDecoder::Read(char* out, size_t size) {
  State& s = *state_;
  if (s.failed) return *s.failed;
  z_stream& z = s.stream;
  size_t produced = 0;
  while (produced < size) {
    if (!s.in_member) {
      if (z.avail_in == 0) break;
      // Bytes after a member's trailer start the next member.
      inflateReset(&z);
      s.in_member = true;
    }
    z.next_out = reinterpret_cast<Bytef*>(out + produced);
    const uInt room = static_cast<uInt>(std::min<size_t>(size - produced, UINT_MAX));
    z.avail_out = room;
    const int rc = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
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
    s.input.clear();
    s.input.shrink_to_fit();
    return *s.failed;
  }
  if (z.avail_in == 0) {
    // Used up: nothing points into it any more.
    z.next_in = nullptr;
    s.input.clear();
  }
  return produced;
}

Result<std::string> GzipDecoder::Feed(std::string_view input) {
  Append(input);
  std::string out;
  char buffer[16384];
  for (;;) {
    Result<size_t> n = Read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

Status GzipDecoder::Finish() {
  State& s = *state_;
  if (s.failed) return *s.failed;
  // An empty body carries no member at all and means empty content.
  if (s.in_member) return Error("gzip 数据不完整");
  return std::nullopt;
}

}  // namespace orvanto

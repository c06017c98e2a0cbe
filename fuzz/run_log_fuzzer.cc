// The input is printed text, any bytes. It goes to one run log whole and to
// another in pieces whose sizes the first byte picks; both must write the
// same lines, one per line feed, each with CRLF at its end and no other line
// break or ESC byte in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windows_installer/run_log.h"

namespace {

struct Sink : orvanto::LogSink {
  orvanto::Status Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return std::nullopt;
  }
  std::vector<std::string> writes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto clock = [] { return LocalTime{2026, 12, 17, 10, 30, 0, 0}; };

  Sink whole_sink, pieces_sink;
  RunLog whole(whole_sink, clock), pieces(pieces_sink, clock);
  whole.OnPrinted(text);
  const size_t step = size == 0 ? 1 : 1 + data[0] % 8;
  for (size_t at = 0, n = 0; at < size; at += n) {
    n = std::min(step + at % 3, size - at);
    pieces.OnPrinted(text.substr(at, n));
  }
  if (whole_sink.writes != pieces_sink.writes) __builtin_trap();

  size_t line_feeds = 0;
  for (char c : text) line_feeds += c == '\n';
  if (whole_sink.writes.size() != 1 + line_feeds || whole_sink.writes[0] != "\xEF\xBB\xBF") __builtin_trap();
  for (size_t i = 1; i < whole_sink.writes.size(); ++i) {
    const std::string& line = whole_sink.writes[i];
    if (line.size() < 2 || line.find_first_of("\r\n\x1B") != line.size() - 2 || line[line.size() - 1] != '\n')
      __builtin_trap();
  }
  return 0;
}

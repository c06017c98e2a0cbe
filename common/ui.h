// The makers' console kit: framed banner, section headings, notices, key-value
// rows and step lines, coloured with ANSI escapes and laid out for consoles
// that show East Asian characters two columns wide. The kit never writes to
// the console itself; every line goes through the print function it holds.
#ifndef ORVANTO_COMMON_UI_H_
#define ORVANTO_COMMON_UI_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace orvanto {

// Called once per output line with a printf-style format (see base/format.h)
// and its values; every format the kit passes ends with a line break.
using PrintFunc = std::function<void(std::string_view format, std::initializer_list<FormatArg> args)>;

struct Colors {
  std::string reset;
  std::string bold;
  std::string dim;
  std::string red;
  std::string green;
  std::string amber;
  std::string blue;
  std::string cyan;
  std::string white;
};

// The kit's own colours from the palette.
Colors DefaultColors();

class UI {
 public:
  UI(PrintFunc print, bool ascii, Colors color);

  void Banner(std::string_view title, std::string_view subtitle) const;
  void Section(std::string_view title) const;
  void Notice(std::string_view text) const;
  void Success(std::string_view text) const;
  void Info(std::string_view label, std::string_view value) const;
  void StepStart(int index, int total, std::string_view label) const;
  void StepDone(std::string_view label, std::chrono::nanoseconds elapsed) const;
  void StepFailed(std::string_view label, const ::orvanto::Error& error) const;
  // Offered to programs built on the kit; this installer calls neither.
  void Clear() const;
  void Error(std::string_view text) const;

 private:
  PrintFunc print_;
  bool ascii_;
  Colors color_;
};

// The Chinese total form: "59秒", "1分0秒", "120分0秒".
std::string DurationText(std::chrono::nanoseconds duration);

// `text` centred in `width` display columns; the odd space goes right, and a
// text as wide as `width` or wider comes back unchanged.
std::string CenterText(std::string_view text, int width);

// Display columns of a UTF-8 text; an invalid byte counts as one column.
size_t DisplayWidth(std::string_view text);

// Han, Hangul, Hiragana and Katakana (Unicode 15.0 scripts) and U+FF01..U+FF60
// take two columns; the tab never does.
bool IsWideRune(char32_t rune);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_UI_H_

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

// Shared record: fields are capitalised.
struct Colors {
  std::string Reset;
  std::string Bold;
  std::string Dim;
  std::string Red;
  std::string Green;
  std::string Amber;
  std::string Blue;
  std::string Cyan;
  std::string White;
};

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

UI NewUI(PrintFunc print, bool ascii, Colors color);

// The Chinese total form: "59秒", "1分0秒", "120分0秒".
std::string DurationText(std::chrono::nanoseconds duration);

// `text` centred in `width` display columns; the odd space goes right, and a
// text as wide as `width` or wider comes back unchanged.
std::string centerText(std::string_view text, int width);

// Display columns of a UTF-8 text; an invalid byte counts as one column.
size_t displayWidth(std::string_view text);

// Han, Hangul, Hiragana and Katakana (Unicode 15.0 scripts) and U+FF01..U+FF60
// take two columns; the tab never does.
bool isWideRune(char32_t rune);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_UI_H_

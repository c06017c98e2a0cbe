#include "common/ui.h"

#include <cstdint>
#include <string>
#include <utility>

#include "base/strings.h"
#include "common/duration.h"

namespace orvanto {
namespace {

// Inner width of the banner frame in display columns; a standard 80-column
// console keeps room around the 66-column frame.
constexpr int kBannerWidth = 64;

struct Glyphs {
  const char* rule;
  const char* topLeft;
  const char* topRight;
  const char* bottomLeft;
  const char* bottomRight;
  const char* side;
  const char* bullet;
  const char* ok;
  const char* fail;
  const char* arrow;
};

constexpr Glyphs kUnicodeGlyphs = {"─", "╭", "╮", "╰", "╯", "│", "•", "✓", "✗", "→"};
// For consoles whose font or code page cannot show the box-drawing set.
constexpr Glyphs kAsciiGlyphs = {"-", "+", "+", "+", "+", "|", "-", "OK", "ERR", ">"};

const Glyphs& GlyphsFor(bool ascii) { return ascii ? kAsciiGlyphs : kUnicodeGlyphs; }

std::string Repeat(std::string_view piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

Colors DefaultColors() {
  return Colors{
      .Reset = "\033[0m",
      .Bold = "\033[1m",
      .Dim = "\033[2m",
      .Red = "\033[31m",
      .Green = "\033[32m",
      .Amber = "\033[33m",
      .Blue = "\033[34m",
      .Cyan = "\033[36m",
      .White = "\033[37m",
  };
}

UI::UI(PrintFunc print, bool ascii, Colors color)
    : print_(std::move(print)), ascii_(ascii), color_(std::move(color)) {}

UI NewUI(PrintFunc print, bool ascii, Colors color) {
  return UI(std::move(print), ascii, std::move(color));
}

void UI::Banner(std::string_view title, std::string_view subtitle) const {
  const Glyphs& g = GlyphsFor(ascii_);
  const std::string rule = Repeat(g.rule, kBannerWidth);
  // The closing side repeats the frame colour because the centred text's own
  // colour was reset just before it.
  const std::string closing = color_.Reset + color_.Blue + g.side;

  print_("%s%s%s%s%s\n", {color_.Blue, g.topLeft, rule, g.topRight, color_.Reset});
  print_("%s%s%s%s%s\n",
         {color_.Blue, g.side, color_.Bold + centerText(title, kBannerWidth), closing, color_.Reset});
  if (!TrimSpace(subtitle).empty()) {
    print_("%s%s%s%s%s\n", {color_.Blue, g.side, color_.Dim + centerText(subtitle, kBannerWidth),
                            closing, color_.Reset});
  }
  print_("%s%s%s%s%s\n", {color_.Blue, g.bottomLeft, rule, g.bottomRight, color_.Reset});
}

void UI::Section(std::string_view title) const {
  print_("\n%s%s%s%s\n", {color_.Bold, color_.Cyan, title, color_.Reset});
  // Always the box-drawing rule: an underline of '-' would read as a list item.
  print_("%s%s%s\n", {color_.Dim, Repeat(kUnicodeGlyphs.rule, displayWidth(title) + 4), color_.Reset});
}

void UI::Notice(std::string_view text) const {
  print_("  %s%s%s %s\n", {color_.Amber, GlyphsFor(ascii_).bullet, color_.Reset, text});
}

void UI::Success(std::string_view text) const {
  print_("  %s%s%s %s\n", {color_.Green, GlyphsFor(ascii_).ok, color_.Reset, text});
}

void UI::Info(std::string_view label, std::string_view value) const {
  print_("  %s%-12s%s %s\n", {color_.Dim, label, color_.Reset, value});
}

void UI::StepStart(int index, int total, std::string_view label) const {
  // Steps outside a counted sequence have no meaningful "n/m".
  if (index < 1 || total < 1) {
    print_("\n%s%s%s %s%s%s\n",
           {color_.Cyan, GlyphsFor(ascii_).arrow, color_.Reset, color_.Bold, label, color_.Reset});
    return;
  }
  print_("\n%s%02d/%02d%s %s%s%s\n",
         {color_.Cyan, index, total, color_.Reset, color_.Bold, label, color_.Reset});
}

void UI::StepDone(std::string_view label, std::chrono::nanoseconds elapsed) const {
  print_("  %s%s%s %s 完成 %s(%s)%s\n",
         {color_.Green, GlyphsFor(ascii_).ok, color_.Reset, label, color_.Dim,
          CompactDuration(RoundToMillisecond(elapsed)), color_.Reset});
}

void UI::StepFailed(std::string_view label, const ::orvanto::Error& error) const {
  print_("  %s%s%s %s 失败: %v\n", {color_.Red, GlyphsFor(ascii_).fail, color_.Reset, label, error});
}

void UI::Clear() const {
  // Cursor home, then erase the screen; the line break keeps every format
  // line-terminated for whoever logs the output.
  print_("%s\n", {"\033[H\033[2J"});
}

void UI::Error(std::string_view text) const {
  print_("  %s%s%s %s\n", {color_.Red, GlyphsFor(ascii_).fail, color_.Reset, text});
}

std::string DurationText(std::chrono::nanoseconds duration) {
  // duration_cast truncates, which is the intended "fraction dropped".
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (seconds < 60) return Format("%d秒", seconds);
  return Format("%d分%d秒", seconds / 60, seconds % 60);
}

std::string centerText(std::string_view text, int width) {
  const int64_t spare = static_cast<int64_t>(width) - static_cast<int64_t>(displayWidth(text));
  if (spare <= 0) return std::string(text);
  const auto left = static_cast<size_t>(spare / 2);
  const auto right = static_cast<size_t>(spare) - left;
  std::string out;
  out.reserve(text.size() + static_cast<size_t>(spare));
  out.append(left, ' ');
  out += text;
  out.append(right, ' ');
  return out;
}

}  // namespace orvanto

#include "common/ui.h"

#include <cstdint>
#include <string>
#include <utility>

#include "base/strings.h"
#include "common/duration.h"
#include "common/palette.h"

namespace orvanto {
namespace {

// Inner width of the banner frame in display columns; a standard 80-column
// console keeps room around the 66-column frame.
constexpr int kBannerWidth = 64;

struct Glyphs {
  const char* rule;
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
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
      .reset = std::string(palette::kReset),
      .bold = std::string(palette::kBold),
      .dim = std::string(palette::kDim),
      .red = std::string(palette::kRed),
      .green = std::string(palette::kGreen),
      .amber = std::string(palette::kAmber),
      .blue = std::string(palette::kBlue),
      .cyan = std::string(palette::kCyan),
      .white = std::string(palette::kWhite),
  };
}

UI::UI(PrintFunc print, bool ascii, Colors color)
    : print_(std::move(print)), ascii_(ascii), color_(std::move(color)) {}

void UI::Banner(std::string_view title, std::string_view subtitle) const {
  const Glyphs& g = GlyphsFor(ascii_);
  const std::string rule = Repeat(g.rule, kBannerWidth);
  // The closing side repeats the frame colour because the centred text's own
  // colour was reset just before it.
  const std::string closing = color_.reset + color_.blue + g.side;

  print_("%s%s%s%s%s\n", {color_.blue, g.top_left, rule, g.top_right, color_.reset});
  print_("%s%s%s%s%s\n",
         {color_.blue, g.side, color_.bold + CenterText(title, kBannerWidth), closing, color_.reset});
  if (!TrimSpace(subtitle).empty()) {
    print_("%s%s%s%s%s\n", {color_.blue, g.side, color_.dim + CenterText(subtitle, kBannerWidth),
                            closing, color_.reset});
  }
  print_("%s%s%s%s%s\n", {color_.blue, g.bottom_left, rule, g.bottom_right, color_.reset});
}

void UI::Section(std::string_view title) const {
  print_("\n%s%s%s%s\n", {color_.bold, color_.cyan, title, color_.reset});
  // Always the box-drawing rule: an underline of '-' would read as a list item.
  print_("%s%s%s\n", {color_.dim, Repeat(kUnicodeGlyphs.rule, DisplayWidth(title) + 4), color_.reset});
}

void UI::Notice(std::string_view text) const {
  print_("  %s%s%s %s\n", {color_.amber, GlyphsFor(ascii_).bullet, color_.reset, text});
}

void UI::Success(std::string_view text) const {
  print_("  %s%s%s %s\n", {color_.green, GlyphsFor(ascii_).ok, color_.reset, text});
}

void UI::Info(std::string_view label, std::string_view value) const {
  print_("  %s%-12s%s %s\n", {color_.dim, label, color_.reset, value});
}

void UI::StepStart(int index, int total, std::string_view label) const {
  // Steps outside a counted sequence have no meaningful "n/m".
  if (index < 1 || total < 1) {
    print_("\n%s%s%s %s%s%s\n",
           {color_.cyan, GlyphsFor(ascii_).arrow, color_.reset, color_.bold, label, color_.reset});
    return;
  }
  print_("\n%s%02d/%02d%s %s%s%s\n",
         {color_.cyan, index, total, color_.reset, color_.bold, label, color_.reset});
}

void UI::StepDone(std::string_view label, std::chrono::nanoseconds elapsed) const {
  print_("  %s%s%s %s 完成 %s(%s)%s\n",
         {color_.green, GlyphsFor(ascii_).ok, color_.reset, label, color_.dim,
          CompactDuration(RoundToMillisecond(elapsed)), color_.reset});
}

void UI::StepFailed(std::string_view label, const ::orvanto::Error& error) const {
  print_("  %s%s%s %s 失败: %v\n", {color_.red, GlyphsFor(ascii_).fail, color_.reset, label, error});
}

void UI::Clear() const {
  // Cursor home, then erase the screen; the line break keeps every format
  // line-terminated for whoever logs the output.
  print_("%s\n", {"\033[H\033[2J"});
}

void UI::Error(std::string_view text) const {
  print_("  %s%s%s %s\n", {color_.red, GlyphsFor(ascii_).fail, color_.reset, text});
}

std::string DurationText(std::chrono::nanoseconds duration) {
  // duration_cast truncates, which is the intended "fraction dropped".
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (seconds < 60) return Format("%d秒", seconds);
  return Format("%d分%d秒", seconds / 60, seconds % 60);
}

std::string CenterText(std::string_view text, int width) {
  const int64_t spare = static_cast<int64_t>(width) - static_cast<int64_t>(DisplayWidth(text));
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

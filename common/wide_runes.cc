// Column widths for the console kit. Consoles that show CJK text draw these
// scripts two columns wide; the kit needs the same count to centre titles and
// size underlines, so the frame stays closed.
#include <algorithm>
#include <cstddef>

#include "base/utf8.h"
#include "common/ui.h"

namespace orvanto {
namespace {

struct RuneRange {
  char32_t first;
  char32_t last;
};

constexpr RuneRange kWideScripts[] = {
#include "common/wide_runes_table.inc"
};

// The binary search below is only right for a sorted table of disjoint ranges.
constexpr bool SortedAndDisjoint() {
  for (size_t i = 0; i < std::size(kWideScripts); ++i) {
    if (kWideScripts[i].first > kWideScripts[i].last) return false;
    if (i > 0 && kWideScripts[i - 1].last >= kWideScripts[i].first) return false;
  }
  return true;
}
static_assert(SortedAndDisjoint(), "wide_runes_table.inc must be sorted and disjoint");

// Full-width ASCII and the full-width brackets are Common script, yet every
// CJK console draws them double.
constexpr char32_t kFullwidthFirst = 0xFF01;
constexpr char32_t kFullwidthLast = 0xFF60;

}  // namespace

bool IsWideRune(char32_t rune) {
  if (rune == '\t') return false;
  if (rune >= kFullwidthFirst && rune <= kFullwidthLast) return true;
  // First range that ends at or after the rune; it holds the rune if it starts
  // at or before it.
  const auto* it = std::lower_bound(std::begin(kWideScripts), std::end(kWideScripts), rune,
                                    [](const RuneRange& r, char32_t c) { return r.last < c; });
  return it != std::end(kWideScripts) && it->first <= rune;
}

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t pos = 0; pos < text.size();) {
    // An invalid byte decodes as U+FFFD of size 1, which is narrow.
    const DecodedRune d = DecodeRune(text, pos);
    width += IsWideRune(d.rune) ? 2 : 1;
    pos += d.size;
  }
  return width;
}

}  // namespace orvanto

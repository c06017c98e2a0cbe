#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ui.h"

namespace orvanto {
namespace {

TEST(IsWideRuneTest, ScriptsAndFullwidthFormsAreWide) {
  const struct {
    char32_t rune;
    bool wide;
  } cases[] = {
      {U'\t', false},
      {U'A', false},
      {0x0000, false},
      // CJK punctuation that belongs to the Common script.
      {0x3000, false},  // ideographic space
      {0x3001, false},  // ideographic comma
      {0x3002, false},  // ideographic full stop
      {0x30FB, false},  // katakana middle dot
      {0x30FC, false},  // prolonged sound mark
      {0x3005, true},   // iteration mark, Han
      {0x1100, true},   // Hangul Jamo
      {0x3041, true},
      {0x30A1, true},
      {0x4E00, true},
      {0x9FFF, true},
      {0xAC00, true},
      {0xD7A3, true},
      {0xD7A4, false},
      // Full-width ASCII and brackets, Common script yet wide.
      {0xFF00, false},
      {0xFF01, true},
      {0xFF0C, true},  // full-width comma
      {0xFF60, true},
      // Half-width forms: only the script letters count double.
      {0xFF61, false},
      {0xFF65, false},
      {0xFF66, true},
      {0xFF6F, true},
      {0xFF70, false},
      {0xFF71, true},
      {0xFF9D, true},
      {0xFF9E, false},
      {0xFF9F, false},
      {0xFFA0, true},
      {0xFFBE, true},
      {0xFFBF, false},
      {0xFFC2, true},
      {0xFFDC, true},
      {0xFFDD, false},
      // Glyphs the kit draws itself.
      {0x2500, false},
      {0x256D, false},
      {0x2022, false},
      {0x2713, false},
      {0x2717, false},
      {0x2192, false},
      {0x1F600, false},  // emoji
      {0xFFFD, false},
      // Supplementary planes, including the table's first and last ranges.
      {0x1B000, true},
      {0x1F200, true},
      {0x20000, true},
      {0x323AF, true},
      {0x323B0, false},
      {0x10FFFF, false},
      {0x110000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWideRune(c.rune), c.wide) << std::hex << "U+" << static_cast<uint32_t>(c.rune);
  }
}

// Every code point against the script data the table was generated from,
// when that file is at hand.
TEST(IsWideRuneTest, AgreesWithScriptsFile) {
  std::ifstream in("/usr/share/unicode/Scripts.txt");
  std::string line;
  if (!in || !std::getline(in, line) || line.rfind("# Scripts-15.0.0.txt", 0) != 0)
    GTEST_SKIP() << "Unicode 15.0.0 Scripts.txt not available";

  std::vector<bool> wide(0x110000, false);
  for (char32_t r = 0xFF01; r <= 0xFF60; ++r) wide[r] = true;
  while (std::getline(in, line)) {
    unsigned first = 0, last = 0;
    char script[64] = {};
    if (std::sscanf(line.c_str(), "%x..%x ; %63s", &first, &last, script) == 3 ||
        (std::sscanf(line.c_str(), "%x ; %63s", &first, script) == 2 && ((last = first), true))) {
      const std::string name = script;
      if (name == "Han" || name == "Hangul" || name == "Hiragana" || name == "Katakana")
        for (unsigned r = first; r <= last; ++r) wide[r] = true;
    }
  }
  int mismatches = 0;
  for (char32_t r = 0; r < wide.size() && mismatches < 10; ++r) {
    if (IsWideRune(r) != wide[r]) {
      ++mismatches;
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(r) << " want " << wide[r];
    }
  }
}

TEST(DisplayWidthTest, CountsWideRunesTwiceAndInvalidBytesOnce) {
  const struct {
    std::string text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"Orvanto 服务端部署工具 v2.0.0", 29},
      {"安装进度", 8},
      {"下载Orvanto", 11},
      {"ｱｲ", 4},         // half-width katakana
      {"｡｢", 2},         // half-width punctuation
      {"，。", 3},       // full-width comma, ideographic full stop
      {"─•✓✗→", 5},
      {"\t", 1},
      {"😀", 1},
      {"𠀀", 2},         // U+20000
      {"\033[0m", 4},    // escapes are not recognised
      {"\xff", 1},
      {"a\xff" "b", 3},
      {"\xe6\x9c", 2},   // a wide rune cut short: two invalid bytes
      {"\xe6\x9c" "d", 3},
      {"\xc0\xaf", 2},   // overlong form
      {"\xed\xa0\x80", 3},  // surrogate
      {"服\x80务", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
  }
}

}  // namespace
}  // namespace orvanto

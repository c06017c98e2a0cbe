#include "base/utf8.h"

#include <gtest/gtest.h>

namespace orvanto {
namespace {

TEST(Utf8Test, DecodeRejectsWhatIsNotUtf8) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"A", 'A', 1},
      {"\xc2\xb5", 0xB5, 2},
      {"\xe4\xb8\xad", 0x4E2D, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\xaf", kReplacementChar, 1},          // overlong
      {"\xed\xa0\x80", kReplacementChar, 1},      // surrogate
      {"\xe4\xb8", kReplacementChar, 1},          // truncated
      {"\xf4\x90\x80\x80", kReplacementChar, 1},  // beyond U+10FFFF
      {"\x80", kReplacementChar, 1},
  };
  for (const Case& c : cases) {
    const DecodedRune d = DecodeRune(c.in, 0);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
  EXPECT_EQ(RuneCount("a中\xff"), 3u);
}

TEST(Utf8Test, Utf16RoundTripAndLoneSurrogates) {
  const std::string text = "Orvanto 安装 \xf0\x9f\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00}), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace orvanto

#include "base/format.h"

#include <gtest/gtest.h>

namespace orvanto {
namespace {

TEST(FormatTest, VerbsAndFlags) {
  const Error error("连接超时");
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%s|%v|%d", "文本", 42, -7), "文本|42|-7"},
      {Format("%02d/%02d", 3, 12), "03/12"},
      {Format("%02d", 123), "123"},
      {Format("%05d", -42), "-0042"},
      {Format("[%-12s]", "WebUI"), "[WebUI       ]"},
      // Width counts code points, not bytes or columns.
      {Format("[%-12s]", "服务器地址"), "[服务器地址       ]"},
      {Format("[%6s]", "ab"), "[    ab]"},
      {Format("%v / %s", error, error), "连接超时 / 连接超时"},
      {Format("%.1f%%", 12.345), "12.3%"},
      {Format("%.2f MB", 1.0), "1.00 MB"},
      {Format("%x", 255), "ff"},
      {Format("%X|%x", 0xBEEFu, -0x1f), "BEEF|-1f"},
      {Format("%x", UINT64_MAX), "ffffffffffffffff"},
      // A byte at two digits, as escapes and digests write it.
      {Format("%02x %02X %02x", uint8_t{7}, uint8_t{0xAB}, uint8_t{0}), "07 AB 00"},
      {Format("%%%02X", static_cast<unsigned char>('\n')), "%0A"},
      // A text is its bytes.
      {Format("%x", std::string_view("\x00\x01\xff\x10", 4)), "0001ff10"},
      {Format("%X", "中"), "E4B8AD"},
      {Format("%x", ""), ""},
      {Format("%v %v", true, false), "true false"},
      {Format("100%%"), "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, MismatchesAreMarkedNotCrashed) {
  EXPECT_EQ(Format("%d %s", 1), "1 %!s(MISSING)");
  EXPECT_EQ(Format("%d", "text"), "%!d(BADTYPE)");
  EXPECT_EQ(Format("x", 1), "x%!(EXTRA)");
  EXPECT_EQ(Format("50%"), "50%!(NOVERB)");
}

TEST(FormatTest, QuoteEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"yes", "\"yes\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\r\a\b\f\v", "\"\\t\\n\\r\\a\\b\\f\\v\""},
      {"\x1b[0m\x7f", "\"\\x1b[0m\\x7f\""},
      {"是", "\"是\""},
      {"\xff", "\"\\xff\""},
      {"\xe3\x80\x80", "\"\\u3000\""},  // the ideographic space
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
  EXPECT_EQ(Format("%q", "x y"), "\"x y\"");
}

TEST(ErrorfTest, WrapKeepsTheCause) {
  const Error inner("连接被拒绝");
  const Error outer = Errorf("下载失败: %w", inner);
  EXPECT_EQ(outer.message(), "下载失败: 连接被拒绝");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "连接被拒绝");
  EXPECT_TRUE(outer.Has("连接被拒绝"));

  // %v prints the message but keeps no cause.
  EXPECT_EQ(Errorf("失败: %v", inner).cause(), nullptr);
  // The cause is the argument that %w consumes, not the first error given.
  const Error other("其他");
  const Error picked = Errorf("%v 之后 %w", other, inner);
  ASSERT_NE(picked.cause(), nullptr);
  EXPECT_EQ(picked.cause()->message(), "连接被拒绝");
}

}  // namespace
}  // namespace orvanto

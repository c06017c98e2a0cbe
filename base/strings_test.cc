#include "base/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace orvanto {
namespace {

TEST(StringsTest, TrimSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  host  ", "host"},
      {"\t\r\nhost\n", "host"},
      {"   ", ""},
      {"", ""},
      {"\xe3\x80\x80域名\xc2\xa0", "域名"},  // ideographic and no-break spaces
      {"a b", "a b"},
      {"\xff ", "\xff"},  // an invalid byte is not a space
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(StringsTest, SplitKeepsEmptyParts) {
  EXPECT_EQ(Split("a;b;;c", ';'), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ';'), (std::vector<std::string>{""}));
  EXPECT_EQ(AsciiLower("Yes 是"), "yes 是");
}

TEST(StringsTest, ParseDecimalInt) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"2", 2},
      {"+2", 2},
      {"02", 2},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"0009", 9},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1e2", std::nullopt},
      {"0x1", std::nullopt},
      {"1_000", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"two", std::nullopt},
      {"２", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimalInt(c.text), c.want) << "[" << c.text << "]";
}

TEST(StringsTest, HexDigitValue) {
  // Each range's ends, and the bytes just outside them.
  const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}};
  for (const auto& [c, want] : digits) EXPECT_EQ(HexDigitValue(c), want) << c;
  constexpr char kNotHex[] = "/:@G`g x\0\xff";
  for (char c : std::string_view(kNotHex, sizeof kNotHex - 1)) EXPECT_EQ(HexDigitValue(c), -1) << int{c};
}

}  // namespace
}  // namespace orvanto

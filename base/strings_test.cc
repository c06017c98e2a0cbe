#include "base/strings.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvanto

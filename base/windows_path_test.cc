#include "base/windows_path.h"

#include <gtest/gtest.h>

namespace orvanto {
namespace {

TEST(WindowsPathTest, Clean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\orvanto", "C:\\orvanto"},
      {"C:\\orvanto\\", "C:\\orvanto"},
      {"C:/orvanto//api/./conf", "C:\\orvanto\\api\\conf"},
      {"C:\\orvanto\\..\\..\\x", "C:\\x"},
      {"C:\\", "C:\\"},
      {"C:", "C:."},
      {"C:a\\..\\..\\b", "C:..\\b"},
      {"", "."},
      {"a\\..", "."},
      {"..\\a\\..\\..", "..\\.."},
      {"\\\\srv\\share\\dir\\..\\f", "\\\\srv\\share\\f"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\a\\..\\..\\b", "\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanWindowsPath(c.in), c.want) << c.in;
}

TEST(WindowsPathTest, JoinAndDirName) {
  EXPECT_EQ(JoinWindowsPath({"C:\\Users\\a\\", "Desktop"}), "C:\\Users\\a\\Desktop");
  EXPECT_EQ(JoinWindowsPath({"C:\\Users\\a'b", "Desktop", "Orvanto控制台.lnk"}),
            "C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk");
  EXPECT_EQ(JoinWindowsPath({"", "x"}), "x");
  EXPECT_EQ(JoinWindowsPath({"C:\\orvanto", "..\\evil"}), "C:\\evil");
  EXPECT_EQ(WindowsDirName("C:\\orvanto\\control.exe"), "C:\\orvanto");
  EXPECT_EQ(WindowsDirName("C:\\control.exe"), "C:\\");
  EXPECT_EQ(WindowsDirName("control.exe"), ".");
}

}  // namespace
}  // namespace orvanto

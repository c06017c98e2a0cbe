// The Windows layer against the real API (run under Wine by the tests).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/system-win32.h"

namespace orvanto {
namespace {

TEST(Win32SystemTest, EnvironmentTellsUnsetFromEmpty) {
  Win32System system;
  SetEnvironmentVariableW(L"ORVANTO_TEST_VALUE", L"值 1");
  EXPECT_EQ(system.GetEnv("ORVANTO_TEST_VALUE"), "值 1");
  SetEnvironmentVariableW(L"ORVANTO_TEST_VALUE", L"");
  EXPECT_EQ(system.GetEnv("ORVANTO_TEST_VALUE"), "");
  SetEnvironmentVariableW(L"ORVANTO_TEST_VALUE", nullptr);
  EXPECT_EQ(system.GetEnv("ORVANTO_TEST_VALUE"), std::nullopt);
  const std::wstring long_value(3000, L'x');
  SetEnvironmentVariableW(L"ORVANTO_TEST_VALUE", long_value.c_str());
  EXPECT_EQ(system.GetEnv("ORVANTO_TEST_VALUE")->size(), 3000u);
}

TEST(Win32SystemTest, HostNameAndRandomBytes) {
  Win32System system;
  Result<std::string> name = system.HostName();
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_FALSE(name->empty());

  unsigned char a[16] = {}, b[16] = {};
  ASSERT_FALSE(system.RandomBytes(a, sizeof a));
  ASSERT_FALSE(system.RandomBytes(b, sizeof b));
  EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));
}

TEST(Win32ProcessesTest, RunsByFullPathAndReportsFailures) {
  Win32System system;
  Win32Processes processes(system);
  EXPECT_FALSE(processes.RunWithConsoleInput("cmd", {"/C", "exit 0"}));

  const Status failed = processes.RunWithConsoleInput("cmd", {"/C", "exit 3"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "exit status 3");

  const Status missing = processes.RunWithConsoleInput("no-such-program-orvanto", {});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(),
            "exec: \"no-such-program-orvanto\": executable file not found in %PATH%");
}

TEST(Win32ProcessesTest, CommandLineArgumentsComeBackAsUtf8) {
  const std::vector<std::string> args = CommandLineArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace orvanto

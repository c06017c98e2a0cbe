// The Windows layer against the real API (run under Wine by the tests).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/console-win32.h"
#include "platform/file_system-win32.h"
#include "platform/system-win32.h"
#include "platform/win32_text.h"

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

TEST(Win32ProcessesTest, RunCapturesBothStreamsInOrder) {
  Win32System system;
  Win32Processes processes(system);
  const CommandResult run =
      processes.Run("cmd", {"/C", "echo one& echo two 1>&2& echo three& exit 1"});
  EXPECT_EQ(run.output, "one\r\ntwo \r\nthree\r\n");
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->message(), "exit status 1");

  const CommandResult missing = processes.Run("no-such-program-orvanto", {"x"});
  EXPECT_EQ(missing.output, "");
  ASSERT_TRUE(missing.error);
}

TEST(Win32ProcessesTest, RunReadsWhileTheChildWrites) {
  Win32System system;
  Win32Processes processes(system);
  // Far more than a pipe holds: a reader that waited for the exit first
  // would hang here.
  const CommandResult run = processes.Run(
      "cmd", {"/C", "for /L %i in (1,1,40000) do @echo 0123456789012345678901234567890123456789"});
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.output.size(), 40000u * 42u);
}

TEST(Win32ProcessesTest, ArgumentsArriveWhole) {
  Win32System system;
  Win32Processes processes(system);
  // The text after /C reaches cmd as one argument, its blanks intact.
  const CommandResult run = processes.Run("cmd", {"/C", "echo a  b\tc"});
  EXPECT_EQ(run.output, "a  b\tc\r\n");
}

class Win32FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = Narrow(temp) + "orvanto-fs-test-" + std::to_string(GetCurrentProcessId());
    ASSERT_FALSE(fs_.MakeDirs(root_ + "\\a\\b"));
  }
  void TearDown() override { (void)RemoveAll(fs_, root_); }
  void Write(const std::string& path) {
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  Win32FileSystem fs_;
  std::string root_;
};

TEST_F(Win32FileSystemTest, KindsListingAndRemoval) {
  Write(root_ + "\\a\\文件.txt");
  Write(root_ + "\\a\\b\\deep.txt");
  EXPECT_EQ(fs_.Kind(root_ + "\\a").value(), PathKind::kDirectory);
  EXPECT_EQ(fs_.Kind(root_ + "\\a\\文件.txt").value(), PathKind::kFile);
  EXPECT_EQ(fs_.Kind(root_ + "\\missing\\x").value(), PathKind::kMissing);
  std::vector<std::string> names = fs_.ListDir(root_ + "\\a").value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "文件.txt"}));
  EXPECT_FALSE(fs_.ListDir(root_ + "\\a\\文件.txt"));
  EXPECT_TRUE(fs_.MakeDirs(root_ + "\\a\\文件.txt\\sub"));

  ASSERT_FALSE(RemoveAll(fs_, root_ + "\\a"));
  EXPECT_EQ(fs_.Kind(root_ + "\\a").value(), PathKind::kMissing);
}

TEST_F(Win32FileSystemTest, AnOpenFileStopsRemoval) {
  const std::string path = root_ + "\\a\\held.txt";
  HANDLE held = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status failed = RemoveAll(fs_, root_ + "\\a");
  CloseHandle(held);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message().rfind("remove " + path + ": ", 0), 0u) << failed->message();
}

TEST_F(Win32FileSystemTest, DirectoryLinksAreRemovedNotFollowed) {
  Write(root_ + "\\a\\b\\keep.txt");
  const std::string link = root_ + "\\link";
  if (!CreateSymbolicLinkW(Widen(link).c_str(), Widen(root_ + "\\a").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "no directory links here: " << SystemErrorText(GetLastError());
  // Wine may make the link without reporting it as a reparse point.
  if (fs_.Kind(link).value() != PathKind::kLink) GTEST_SKIP() << "links are not reparse points here";
  ASSERT_FALSE(RemoveAll(fs_, link));
  EXPECT_EQ(fs_.Kind(link).value(), PathKind::kMissing);
  EXPECT_EQ(fs_.Kind(root_ + "\\a\\b\\keep.txt").value(), PathKind::kFile);
}

TEST(Win32SystemTest, Sha256MatchesKnownDigests) {
  Win32System system;
  std::unique_ptr<Sha256> empty = system.NewSha256();
  EXPECT_EQ(empty->HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Fed in pieces, as a download arrives.
  std::unique_ptr<Sha256> pieces = system.NewSha256();
  pieces->Update("a", 1);
  pieces->Update("bc", 2);
  EXPECT_EQ(pieces->HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Win32SystemTest, AdministratorTestAnswers) {
  Win32System system;
  // Wine runs every program with administrator rights.
  EXPECT_TRUE(system.IsUserAnAdmin());
}

TEST(Win32ProcessesTest, CommandLineArgumentsComeBackAsUtf8) {
  const std::vector<std::string> args = CommandLineArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace orvanto

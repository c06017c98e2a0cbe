#include "windows_installer/server_key.h"

#include <gtest/gtest.h>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using std::chrono::milliseconds;

constexpr char kKey[] = "C:\\orvanto\\id_ed25519.pub";

class ServerKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run.session.pacing.key_wait_limit = milliseconds(50);
    run.session.pacing.key_poll_interval = milliseconds(5);
  }
  FakeRun run;
};

TEST_F(ServerKeyTest, KeyWrittenAtOnce) {
  run.processes.on_start = [this] { run.files.AddFile(kKey, "  AAAAkeytext=\r\n"); };
  Result<ServerKey> key = GenerateServerKey(run.session, "C:\\orvanto");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->path, kKey);
  EXPECT_EQ(key->content, "AAAAkeytext=");
  EXPECT_EQ(run.processes.calls.at(0).program, "C:\\orvanto\\hbbs.exe");
  EXPECT_TRUE(run.processes.calls.at(0).args.empty());
  EXPECT_EQ(run.processes.last_workdir, "C:\\orvanto");
  EXPECT_EQ(run.processes.terminated, 1);
  EXPECT_EQ(run.console.out(), "\033[92mdone! hbbs is stopped\033[0m\n");
}

TEST_F(ServerKeyTest, NoKeyAfterTheWaitGivesAnEmptyKey) {
  Result<ServerKey> key = GenerateServerKey(run.session, "C:\\orvanto");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->content, "");
  EXPECT_EQ(run.processes.terminated, 1);
  EXPECT_EQ(run.console.out(), "\033[92mdone! hbbs is stopped\033[0m\n\033[91m未能初始化 KEY\033[0m\n");
}

TEST_F(ServerKeyTest, ServerThatCannotStartFailsTheStep) {
  run.processes.start_error = Error("fork/exec C:\\orvanto\\hbbs.exe: 系统找不到指定的文件。");
  Result<ServerKey> key = GenerateServerKey(run.session, "C:\\orvanto");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "fork/exec C:\\orvanto\\hbbs.exe: 系统找不到指定的文件。");
  EXPECT_EQ(run.console.out(), "");
}

}  // namespace
}  // namespace orvanto

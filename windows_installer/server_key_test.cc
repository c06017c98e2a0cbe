#include "windows_installer/server_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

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
    run.session.pacing.key_settle_interval = milliseconds(1);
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

// The key file as the ID server writes it: each look before the server is
// stopped finds what `written` gives for that look (numbered from 1; none:
// not there yet); the read after the stop finds what the last look left.
class KeyBeingWritten : public FakeFileSystem {
 public:
  KeyBeingWritten(FakeProcesses& server, std::function<std::optional<std::string>(int look)> written)
      : server_(server), written_(std::move(written)) {}
  Result<std::unique_ptr<RandomAccessFile>> OpenRandomAccessFile(std::string_view path) override {
    if (path == kKey && server_.terminated == 0) {
      if (std::optional<std::string> contents = written_(++looks)) AddFile(kKey, *contents);
    }
    return FakeFileSystem::OpenRandomAccessFile(path);
  }
  int looks = 0;

 private:
  FakeProcesses& server_;
  std::function<std::optional<std::string>(int look)> written_;
};

TEST_F(ServerKeyTest, TheKeyIsReadOnlyOnceWhole) {
  // Created empty, written in two pieces, then left alone.
  const std::vector<std::optional<std::string>> steps = {std::nullopt, "", "", "AAAA", "AAAAkeytext=\n"};
  KeyBeingWritten files(run.processes, [&](int look) { return steps[std::min<size_t>(look, steps.size()) - 1]; });
  run.session.host.files = &files;
  run.session.pacing.key_wait_limit = milliseconds(60000);
  const auto started = std::chrono::steady_clock::now();
  Result<ServerKey> key = GenerateServerKey(run.session, "C:\\orvanto");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->content, "AAAAkeytext=");
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(30000));
  // The last piece, then one look more that finds it unchanged.
  EXPECT_EQ(files.looks, static_cast<int>(steps.size()) + 1);
  EXPECT_EQ(run.console.out(), "\033[92mdone! hbbs is stopped\033[0m\n");
}

// A file that stays empty or never stops growing is waited for to the
// limit; what it holds then is read as it is.
TEST_F(ServerKeyTest, AKeyNeverCompleteIsWaitedForToTheLimit) {
  struct Case {
    std::string name;
    std::function<std::optional<std::string>(int)> written;
  } cases[] = {
      {"stays empty", [](int) { return std::string(); }},
      {"keeps growing", [](int look) { return std::string(look, 'A'); }},
  };
  for (const Case& c : cases) {
    FakeRun fresh;
    fresh.session.pacing.key_wait_limit = milliseconds(50);
    fresh.session.pacing.key_poll_interval = milliseconds(5);
    fresh.session.pacing.key_settle_interval = milliseconds(1);
    KeyBeingWritten files(fresh.processes, c.written);
    fresh.session.host.files = &files;
    const auto started = std::chrono::steady_clock::now();
    Result<ServerKey> key = GenerateServerKey(fresh.session, "C:\\orvanto");
    ASSERT_TRUE(key) << c.name;
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(50)) << c.name;
    EXPECT_EQ(fresh.processes.terminated, 1) << c.name;
    EXPECT_EQ(key->content, *c.written(files.looks)) << c.name;
    // Readable, so no complaint: the key is what the file held.
    EXPECT_EQ(fresh.console.out(), "\033[92mdone! hbbs is stopped\033[0m\n") << c.name;
  }
}

}  // namespace
}  // namespace orvanto

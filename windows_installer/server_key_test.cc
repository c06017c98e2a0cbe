#include "windows_installer/server_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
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

// The ID server creates the key file, writes the key in pieces and lets it
// go: each wait of the watch on the install directory sees one more of
// those steps. The key is taken only once the writer has let go, whatever
// the file held before.
TEST_F(ServerKeyTest, AKeyWrittenInPiecesIsTakenOnceItsWriterLetsGo) {
  run.files.AddDir("C:\\orvanto");
  run.session.pacing.key_wait_limit = milliseconds(60000);
  std::unique_ptr<FileWriter> writer;
  run.processes.on_start = [&] { writer = run.files.CreateFileWriter(kKey, 0644).value(); };
  std::vector<std::function<void()>> steps = {
      [&] { ASSERT_FALSE(writer->Write("AAAA", 4)); },
      [&] { ASSERT_FALSE(writer->Write("keytext=\r\n", 10)); },
      [&] { ASSERT_FALSE(writer->Close()); },
      [&] { ADD_FAILURE() << "waited on after the key was complete"; },
  };
  size_t next = 0;
  run.files.on_wait_for_change = [&](milliseconds) -> Result<bool> {
    steps.at(next++)();
    return true;
  };
  Result<ServerKey> key = GenerateServerKey(run.session, "C:\\orvanto");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->content, "AAAAkeytext=");
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(run.processes.terminated, 1);
  EXPECT_EQ(run.console.out(), "\033[92mdone! hbbs is stopped\033[0m\n");
}

// A key that never comes whole is waited for to the limit, the watch
// waking the step only for its look at least once each poll interval; then
// what the stopped server left is read as it is, and a file that holds no
// key says so as a missing one does.
TEST_F(ServerKeyTest, AKeyNeverCompleteIsWaitedForToTheLimit) {
  const std::string done = "\033[92mdone! hbbs is stopped\033[0m\n";
  const std::string no_key = "\033[91m未能初始化 KEY\033[0m\n";
  struct Case {
    std::string name;
    std::function<void(FakeRun&, std::unique_ptr<FileWriter>&)> server;
    std::string key;
    std::string out;
  } cases[] = {
      {"never written", [](FakeRun&, std::unique_ptr<FileWriter>&) {}, "", done + no_key},
      {"left empty",
       [](FakeRun& r, std::unique_ptr<FileWriter>&) { r.files.CreateFileWriter(kKey, 0644).value()->Close(); }, "",
       done + no_key},
      {"left blank", [](FakeRun& r, std::unique_ptr<FileWriter>&) { r.files.AddFile(kKey, " \r\n"); }, "",
       done + no_key},
      {"held by its writer",
       [](FakeRun& r, std::unique_ptr<FileWriter>& writer) {
         writer = r.files.CreateFileWriter(kKey, 0644).value();
         ASSERT_FALSE(writer->Write("AAAA\n", 5));
       },
       "AAAA", done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fresh;
    fresh.files.AddDir("C:\\orvanto");
    fresh.session.pacing.key_wait_limit = milliseconds(50);
    fresh.session.pacing.key_poll_interval = milliseconds(5);
    std::unique_ptr<FileWriter> writer;
    fresh.processes.on_start = [&] { c.server(fresh, writer); };
    const auto started = std::chrono::steady_clock::now();
    Result<ServerKey> key = GenerateServerKey(fresh.session, "C:\\orvanto");
    ASSERT_TRUE(key);
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(50));
    EXPECT_EQ(fresh.processes.terminated, 1);
    EXPECT_EQ(key->content, c.key);
    EXPECT_EQ(fresh.console.out(), c.out);
    ASSERT_FALSE(fresh.files.watch_waits.empty());
    for (const milliseconds wait : fresh.files.watch_waits) EXPECT_LE(wait, milliseconds(5));
  }
}

// Each look at the key file, counted; the key appears whole at the third.
class KeyAtThirdLook : public FakeFileSystem {
 public:
  Result<std::string> ReadWholeFileUnlessWritten(std::string_view path) override {
    if (path == kKey && ++looks == 3) AddFile(kKey, "AAAAkeytext=\n");
    return FakeFileSystem::ReadWholeFileUnlessWritten(path);
  }
  int looks = 0;
};

// Without a watch on the install directory, or once it breaks, the key is
// still looked for each poll interval.
TEST_F(ServerKeyTest, WithoutAWatchTheKeyIsLookedForEachInterval) {
  struct Case {
    std::string name;
    bool cannot_watch;
    size_t watch_waits;
  } cases[] = {
      {"the watch cannot be set up", true, 0},
      {"the watch breaks at its first wait", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun fresh;
    KeyAtThirdLook files;
    files.AddDir("C:\\orvanto");
    if (c.cannot_watch) files.watch_error = Error("watch C:\\orvanto: 拒绝访问。");
    files.on_wait_for_change = [](milliseconds) -> Result<bool> { return Error("watch C:\\orvanto: 拒绝访问。"); };
    fresh.session.host.files = &files;
    fresh.session.pacing.key_wait_limit = milliseconds(60000);
    fresh.session.pacing.key_poll_interval = milliseconds(5);
    Result<ServerKey> key = GenerateServerKey(fresh.session, "C:\\orvanto");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->content, "AAAAkeytext=");
    EXPECT_EQ(files.looks, 3);
    EXPECT_EQ(files.watch_waits.size(), c.watch_waits);
    EXPECT_EQ(fresh.processes.terminated, 1);
    EXPECT_EQ(fresh.console.out(), "\033[92mdone! hbbs is stopped\033[0m\n");
  }
}

}  // namespace
}  // namespace orvanto

/*
 * Checks line reading, confirmation, the pause and the debug log against a fake host. Input is fed
 * to the fake console in chunks, and the shared reader behind readLine must turn them into lines
 * however they are cut. Where telemetry is started, its log snapshot is compared with the console
 * output.
 */
#include "windows_installer/utils.h"

#include <gtest/gtest.h>

#include <regex>

#include "windows_installer/installer.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/testing/fake_host.h"

namespace orvanto {
namespace {

class ConsoleInputTest : public ::testing::Test {
 protected:
  // Brackets mark a line that was read, so an empty line shows as "[]" and cannot be confused with
  // an error.
  std::vector<std::string> ReadAll(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      Result<std::string> line = readLine("");
      lines.push_back(line ? "[" + line.value() + "]" : "error:" + line.error().message());
    }
    return lines;
  }
  FakeHost host;
};

TEST_F(ConsoleInputTest, ReadLineStripsOnlyTrailingLineBreaks) {
  // Each chunk stands for a piece of input. "abc\r\r\n\n" gives two lines: "abc" with all its
  // trailing breaks stripped, then an empty one.
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  } cases[] = {
      {{"yes\r\n"}, {"[yes]", "error:EOF"}},
      {{"abc\r\r\n\n"}, {"[abc]", "[]", "error:EOF"}},
      {{"y"}, {"[y]", "error:EOF"}},
      {{}, {"error:EOF", "error:EOF"}},
      {{" 2 \n\tq\n"}, {"[ 2 ]", "[\tq]", "error:EOF"}},
      {{"a\n\r\nb"}, {"[a]", "[]", "[b]"}},
      // A line split across reads, and several lines in one read.
      {{"第一", "行\n第二行\n", "3\n"}, {"[第一行]", "[第二行]", "[3]", "error:EOF"}},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    fresh.console.FeedInput(c.chunks);
    EXPECT_EQ(ReadAll(static_cast<int>(c.want.size())), c.want);
  }
}

TEST_F(ConsoleInputTest, LinesLongerThanTheBufferArriveWhole) {
  // That is 12305 bytes, more than three full buffers, so the line has to be put together from at
  // least four reads, the last of which may also bring "next".
  const std::string long_line(3 * InputReader::kBufferSize + 17, 'x');
  host.console.FeedInput(long_line + "\nnext\n");
  EXPECT_EQ(ReadAll(2), (std::vector<std::string>{"[" + long_line + "]", "[next]"}));
}

TEST_F(ConsoleInputTest, ReadErrorPassesOnOnlyWhenNothingArrived) {
  // The first call hands over "partial" although the read after it fails; the error shows only on
  // the second call, which has no bytes to return.
  host.console.FeedInput("partial");
  host.console.FailReadsWith("管道已结束");
  EXPECT_EQ(ReadAll(2), (std::vector<std::string>{"[partial]", "error:管道已结束"}));
}

TEST_F(ConsoleInputTest, PromptIsPrintedAndLoggedButNotTheAnswer) {
  InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive");
  host.console.FeedInput("secret-answer\n");
  ASSERT_EQ(readLine("请输入: ").value(), "secret-answer");
  EXPECT_EQ(host.console.out(), "请输入: ");
  const auto logs = Telemetry()->LogsSnapshot();
  // One entry, the prompt: what the user typed must not reach the telemetry log.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Message, "请输入: ");

  // An empty prompt prints nothing.
  host.console.FeedInput("x\n");
  ASSERT_TRUE(readLine(""));
  // Still the single write of the first prompt.
  EXPECT_EQ(host.console.writes().size(), 1u);
}

TEST_F(ConsoleInputTest, ConfirmActionAcceptsOnlyFourSpellings) {
  struct Case {
    std::string answer;
    bool yes;
  } cases[] = {{"y", true},     {"yes", true}, {"Y", true},   {"YES", true},   {"n", false},
               {"", false},     {"Yes", false}, {"yES", false}, {" y", false}, {"y ", false},
               {"是", false}};
  for (const Case& c : cases) {
    FakeHost fresh;
    fresh.console.FeedInput(c.answer + "\r\n");
    Result<bool> answer = confirmAction("确定要卸载吗?");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value(), c.yes) << c.answer;
    EXPECT_EQ(fresh.console.out(), "\033[93m确定要卸载吗? (y/n): \033[0m");
  }
  // With no input at all the answer is an error, which callers can tell apart from a no.
  FakeHost ended;
  Result<bool> answer = confirmAction("继续?");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "EOF");
}

TEST_F(ConsoleInputTest, PauseRunsTheInterpretersOwnPause) {
  pause();
  ASSERT_EQ(host.processes.calls.size(), 1u);
  EXPECT_EQ(host.processes.calls[0].program, "cmd");
  EXPECT_EQ(host.processes.calls[0].args, (std::vector<std::string>{"/C", "pause"}));
  // The fake runs nothing, so any text here would have come from pause() itself.
  EXPECT_EQ(host.console.out(), "");
}

TEST_F(ConsoleInputTest, DebugLogOnlyWithTheSwitch) {
  InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive");
  // The second argument is the debug switch; when it is off, the message reaches neither the
  // console nor the log.
  const Installer quiet = NewInstaller({}, false, NewNodeSelector(false), {});
  quiet.debugLog("节点 %s", "a");
  EXPECT_EQ(host.console.out(), "");
  EXPECT_TRUE(Telemetry()->LogsSnapshot().empty());

  const Installer loud = NewInstaller({}, true, NewNodeSelector(true), {});
  loud.debugLog("节点 %s 延迟 %d", "a", 30);
  const std::string out = host.console.out();
  // The time varies, so only its shape is matched, while the rest of the text must fit from the
  // first line feed to the last.
  EXPECT_TRUE(std::regex_match(
      out, std::regex("\n\033\\[97m\\[DEBUG\\] \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} - "
                      "节点 a 延迟 30\033\\[0m\n")))
      << out;
  // The log holds the very text printed, colour codes and line feeds included.
  EXPECT_EQ(Telemetry()->LogsSnapshot().at(0).Message, out);
}

}  // namespace
}  // namespace orvanto

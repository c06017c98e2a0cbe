/*
 * Checks how Terminal turns console input into lines and answers, and what it prints, logs and
 * hides. A test builds a FakeRun, feeds its console before the terminal asks anything, then
 * compares the answers with the console's output, the recorded process calls and the telemetry
 * log. Text read ahead outlives a call, so the table tests make a new run for each case.
 */
#include "windows_installer/terminal.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

// Reads exactly `count` times and goes on after an error, so a case can show what a read past the
// end gives. The brackets tell an empty line, "[]", from a failure, "error:EOF", and make outer
// spaces visible.
std::vector<std::string> ReadAll(Terminal& terminal, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    Result<std::string> line = terminal.ReadLine("");
    lines.push_back(line ? "[" + line.value() + "]" : "error:" + line.error().message());
  }
  return lines;
}

// A line is cut at its line feed first, and then every carriage return and line feed at its end
// goes. So "abc\r\r\n\n" gives "abc" and then an empty line. Text that ends without a line feed
// still counts as a line, and EOF comes on the read after it.
TEST(TerminalTest, ReadLineStripsOnlyTrailingLineBreaks) {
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
    FakeRun fresh;
    fresh.console.FeedInput(c.chunks);
    EXPECT_EQ(ReadAll(fresh.terminal, static_cast<int>(c.want.size())), c.want);
  }
}

TEST(TerminalTest, LinesLongerThanTheBufferArriveWhole) {
  // Longer than three full buffers, so the line has to be gathered over several fills; the extra
  // 17 bytes put its line feed away from a buffer's edge.
  const std::string long_line(3 * InputReader::kBufferSize + 17, 'x');
  FakeRun run;
  run.console.FeedInput(long_line + "\nnext\n");
  EXPECT_EQ(ReadAll(run.terminal, 2), (std::vector<std::string>{"[" + long_line + "]", "[next]"}));
}

TEST(TerminalTest, ReadErrorPassesOnOnlyWhenNothingArrived) {
  FakeRun run;
  run.console.FeedInput("partial");
  // The failure is met once the fed text is used up. The first read already holds "partial" and
  // returns it as a line; the second has nothing to give, so the error comes through.
  run.console.FailReadsWith("管道已结束");
  EXPECT_EQ(ReadAll(run.terminal, 2), (std::vector<std::string>{"[partial]", "error:管道已结束"}));
}

TEST(TerminalTest, PromptIsPrintedAndLoggedButNotTheAnswer) {
  FakeRun run;
  run.OpenTelemetry();
  run.console.FeedInput("secret-answer\n");
  ASSERT_EQ(run.terminal.ReadLine("请输入: ").value(), "secret-answer");
  EXPECT_EQ(run.console.out(), "请输入: ");
  const auto logs = run.telemetry->Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "请输入: ");

  // An empty prompt prints nothing.
  run.console.FeedInput("x\n");
  ASSERT_TRUE(run.terminal.ReadLine(""));
  EXPECT_EQ(run.console.writes().size(), 1u);
}

TEST(TerminalTest, ConfirmActionAcceptsOnlyFourSpellings) {
  struct Case {
    std::string answer;
    bool yes;
  } cases[] = {{"y", true},     {"yes", true}, {"Y", true},   {"YES", true},   {"n", false},
               {"", false},     {"Yes", false}, {"yES", false}, {" y", false}, {"y ", false},
               {"是", false}};
  for (const Case& c : cases) {
    FakeRun fresh;
    // The line break is stripped before the answer is compared, but spaces stay and case is not
    // folded: "y\r\n" means yes, "y \r\n" and "Yes\r\n" mean no.
    fresh.console.FeedInput(c.answer + "\r\n");
    Result<bool> answer = fresh.terminal.Confirm("确定要卸载吗?");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value(), c.yes) << c.answer;
    EXPECT_EQ(fresh.console.out(), "\033[93m确定要卸载吗? (y/n): \033[0m");
  }
  // With no input at all the result is an error, not a "no", so a caller can tell ended input from
  // a refusal.
  FakeRun ended;
  Result<bool> answer = ended.terminal.Confirm("继续?");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "EOF");
}

TEST(TerminalTest, PauseWithPrintsItsLineThenWaitsForAKeyInProcess) {
  FakeRun run;
  run.terminal.PauseWith("\n按任意键退出...\n");
  EXPECT_EQ(run.console.key_waits(), 1);
  EXPECT_TRUE(run.processes.calls.empty());
  EXPECT_EQ(run.console.out(), "\n按任意键退出...\n");
}

// The wait reads standard input itself, as the command interpreter's pause
// did: what an answer read ahead stays for the next question.
TEST(TerminalTest, AWaitLeavesWhatWasReadAheadForTheNextQuestion) {
  FakeRun run;
  // Both lines arrive in one feed, so "kn" can already be buffered when the wait begins. If the
  // wait took its key from that buffer, the next answer would be "n".
  run.console.FeedInput("y\nkn\n");
  EXPECT_EQ(*run.terminal.ReadLine("? "), "y");
  run.terminal.PauseWith("\n按任意键继续...\n");
  EXPECT_EQ(run.console.key_waits(), 1);
  EXPECT_EQ(*run.terminal.ReadLine("? "), "kn");
}

TEST(TerminalTest, TheConsoleIsPreparedOnceARun) {
  FakeRun run;
  run.terminal.Prepare();
  run.terminal.Prepare();
  EXPECT_EQ(run.processes.calls.size(), 1u);
  EXPECT_EQ(run.console.console_setups, 1);
}

// Nobody at the keyboard: nothing is read and nothing waited for; each
// question shows the answer taken as if it were typed.
TEST(TerminalTest, UnattendedReadsNothingAndWaitsForNothing) {
  FakeRun run(/*debug=*/false, /*unattended=*/true);
  run.console.FailReadsWith("standard input must not be read");
  EXPECT_EQ(*run.terminal.ReadLine("地址: ", "10.0.0.7"), "10.0.0.7");
  EXPECT_TRUE(*run.terminal.Confirm("确定要卸载 Orvanto 吗？"));
  // Unattended, Choose takes the first option of its list, "y" here and "1" below, so the order of
  // the options matters to callers.
  EXPECT_EQ(*run.terminal.Choose("菜单\n", "(y: 同意, n: 不同意): ", {"y", "n"}), "y");
  EXPECT_EQ(*run.terminal.Choose("", "选项: ", {"1", "2", "q"}), "1");
  // This text is missing from the expected output: unattended, PauseWith drops its line as well as
  // the wait.
  run.terminal.PauseWith("\n按任意键继续...\n");
  run.terminal.WaitToExit(0);
  EXPECT_TRUE(run.processes.calls.empty());
  EXPECT_EQ(run.console.out(),
            "地址: 10.0.0.7\n\033[93m确定要卸载 Orvanto 吗？ (y/n): \033[0my\n菜单\n(y: 同意, n: 不同意): y\n选项: 1\n");
}

TEST(TerminalTest, AMenuThatAsksOnceTakesItsFallbackForAnythingElse) {
  // The answer is trimmed and lower-cased, so " Q " becomes "q". With a fallback, "maybe" gives
  // "n" at once without going on to the "q" after it, and even the end of input gives "n", where
  // Confirm returns an error.
  struct Case {
    std::string input, want;
  } cases[] = {{" Q \n", "q"}, {"maybe\nq\n", "n"}, {"", "n"}};
  for (const Case& c : cases) {
    FakeRun run;
    run.console.FeedInput(c.input);
    Result<std::string> answer = run.terminal.Choose("", "确认？(y/n/q): ", {"y", "n", "q"}, "n");
    ASSERT_TRUE(answer) << c.input;
    EXPECT_EQ(*answer, c.want) << c.input;
    EXPECT_EQ(run.console.out(), "确认？(y/n/q): ") << c.input;  // asked once, never "无效的选项"
  }
}

TEST(TerminalTest, PrepareSizesTheWindowAndPrintsNothing) {
  FakeRun run;
  run.terminal.Prepare();  // cmd is not scripted: its failure is ignored
  ASSERT_EQ(run.processes.calls.size(), 1u);
  EXPECT_EQ(run.processes.calls[0].program, "cmd");
  EXPECT_EQ(run.processes.calls[0].args, (std::vector<std::string>{"/C", "mode", "con:", "cols=120", "lines=30"}));
  EXPECT_EQ(run.console.console_setups, 1);
  EXPECT_EQ(run.console.out(), "");
}

TEST(TerminalTest, DebugLinesOnlyWithTheSwitch) {
  FakeRun quiet;
  quiet.OpenTelemetry();
  quiet.terminal.Debug("节点 %s", "a");
  EXPECT_EQ(quiet.console.out(), "");
  EXPECT_TRUE(quiet.telemetry->Logs().empty());

  FakeRun loud(/*debug=*/true);
  loud.OpenTelemetry();
  loud.terminal.Debug("节点 %s 延迟 %d", "a", 30);
  const std::string out = loud.console.out();
  // The time differs from run to run, so the pattern fixes only its shape. regex_match has to
  // cover the whole output, so a second line would fail it.
  EXPECT_TRUE(std::regex_match(
      out, std::regex("\n\033\\[97m\\[DEBUG\\] \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} - "
                      "节点 a 延迟 30\033\\[0m\n")))
      << out;
  EXPECT_EQ(loud.telemetry->Logs().at(0).message, out);
}

// What the publisher must not see is masked for the public listener alone:
// the console and every other listener get the text as printed, and text
// that reaches the report unprinted is masked the same way.
TEST(TerminalTest, APublicListenerGetsWhatIsKeptFromThePublicMasked) {
  struct Listener : TerminalListener {
    explicit Listener(bool leaves_machine) : is_public(leaves_machine) {}
    void OnPrinted(std::string_view text) override { texts += text; }
    bool IsPublic() const override { return is_public; }
    bool is_public;
    std::string texts;
  };
  FakeRun run;
  Listener log(false), report(true);
  // The terminal keeps the pointer, so a listener must live for as long as anything is printed.
  run.terminal.AddListener(&log);
  run.terminal.AddListener(&report);
  run.terminal.Print("before: %s\n", "\\\\files\\share\\p.zip");
  run.terminal.KeepFromPublic("\\\\files\\", "\\\\…\\");
  run.terminal.Print("使用本地安装包: %s\n", "\\\\files\\share\\p.zip");
  // Two matches in one text show that each occurrence is replaced, not just the first.
  run.terminal.Print("open %s: %s\n", "\\\\files\\share\\p.zip", "\\\\files\\other");

  const std::string printed = "before: \\\\files\\share\\p.zip\n"
                              "使用本地安装包: \\\\files\\share\\p.zip\n"
                              "open \\\\files\\share\\p.zip: \\\\files\\other\n";
  EXPECT_EQ(run.console.out(), printed);
  EXPECT_EQ(log.texts, printed);
  // Only what was printed after the call is masked.
  EXPECT_EQ(report.texts, "before: \\\\files\\share\\p.zip\n"
                          "使用本地安装包: \\\\…\\share\\p.zip\n"
                          "open \\\\…\\share\\p.zip: \\\\…\\other\n");
  EXPECT_EQ(run.terminal.PublicText("无法打开安装包 \\\\files\\share\\p.zip"), "无法打开安装包 \\\\…\\share\\p.zip");
  // "files" alone is not enough: only the full text given to KeepFromPublic, backslashes included,
  // is replaced.
  EXPECT_EQ(run.terminal.PublicText("fileserver"), "fileserver");
}

}  // namespace
}  // namespace orvanto

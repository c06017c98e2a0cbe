#include "windows_installer/run_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/format.h"
#include "base/local_time.h"
#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct RecordingSink : LogSink {
  // The write numbered `fail_on_call` (from 1) fails; none when 0.
  explicit RecordingSink(int failing_call) : fail_on_call(failing_call) {}
  Status Write(std::string_view bytes) override {
    ++calls;
    if (calls == fail_on_call) return Error("磁盘空间不足");
    writes.emplace_back(bytes);
    return std::nullopt;
  }
  std::vector<std::string> writes;
  int calls = 0;
  const int fail_on_call;
};

// A run log whose clock reads `now`, which the test moves.
struct LogFixture {
  explicit LogFixture(int fail_on_call = 0) : sink(fail_on_call), log(sink, [this] { return now; }) {}
  // Everything after the byte-order mark.
  std::string Body() const {
    std::string body;
    for (size_t i = 1; i < sink.writes.size(); ++i) body += sink.writes[i];
    return body;
  }
  RecordingSink sink;
  LocalTime now{2026, 12, 17, 10, 30, 0, 0};
  RunLog log;
};

// Each write after the mark is one line: CRLF at its end and no other line
// break or ESC in it.
void ExpectWellFormed(const std::vector<std::string>& writes) {
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0], kBom);
  for (size_t i = 1; i < writes.size(); ++i) {
    const std::string& w = writes[i];
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w.substr(w.size() - 2), "\r\n") << w;
    EXPECT_EQ(w.find_first_of("\r\n\x1B"), w.size() - 2) << w;
    EXPECT_EQ(w.find(kBom), std::string::npos);
  }
}

TEST(RunLogTest, TextsBecomeStampedLines) {
  struct Case {
    std::vector<std::string> printed;
    std::string want;
  } cases[] = {
      {{"第一行\n第二行\n"}, "10:30:00.000 第一行\r\n10:30:00.000 第二行\r\n"},
      // Printed CRLF stays one CRLF, also split across texts.
      {{"a\r\n", "b\r", "\n"}, "10:30:00.000 a\r\n10:30:00.000 b\r\n"},
      {{"正在", "下载", "\n"}, "10:30:00.000 正在下载\r\n"},
      // Blank lines, and lines of colours only, are bare CRLFs; the debug
      // line's blank line before it stays.
      {{"\n\033[0m\n\r\n"}, "\r\n\r\n\r\n"},
      {{"\n\033[97m[DEBUG] 2026-12-17 10:30:00 - 探测\033[0m\n"},
       "\r\n10:30:00.000 [DEBUG] 2026-12-17 10:30:00 - 探测\r\n"},
      // Escape sequences of every kind, whole or broken, leave no ESC.
      {{"\033[93m警告\033[0m\n"}, "10:30:00.000 警告\r\n"},
      {{"a\033[9", "3mb\033", "[0m\n"}, "10:30:00.000 ab\r\n"},
      {{"\033[1;38;5;208mx\033[?25ly\n"}, "10:30:00.000 xy\r\n"},
      {{"\033]0;标题\007t\033]0;x\033\\u\n"}, "10:30:00.000 tu\r\n"},
      {{"\033(Bq\0337r\033\033[1ms\n"}, "10:30:00.000 qrs\r\n"},
      {{"a\033\nb\033[1中\n"}, "10:30:00.000 a\r\n10:30:00.000 b中\r\n"},
      // A string never closed ends at the line's end, which still ends it.
      {{"\033]0;x\ny\n"}, "\r\n10:30:00.000 y\r\n"},
      // Bytes that are not UTF-8 pass as printed, other controls too.
      {{"\xFF\xC3(\x80\t\a\n"}, "10:30:00.000 \xFF\xC3(\x80\t\a\r\n"},
      // A return starts the line over once something follows it.
      {{"old text\rnew\n"}, "10:30:00.000 new\r\n"},
      {{"abc\r\r\n", "def\r\033[0m\n"}, "10:30:00.000 abc\r\n10:30:00.000 def\r\n"},
      // The line under way is not written.
      {{"done\n", "请输入 (y/n): "}, "10:30:00.000 done\r\n"},
  };
  for (const Case& c : cases) {
    LogFixture f;
    for (const std::string& text : c.printed) f.log.OnPrinted(text);
    EXPECT_EQ(f.Body(), c.want) << Quote(c.printed[0]);
    ExpectWellFormed(f.sink.writes);
    EXPECT_FALSE(f.log.failure());
  }
}

TEST(RunLogTest, StampIsWhenTheLineBeganToShow) {
  LogFixture f;
  f.now = {2026, 1, 2, 9, 5, 7, 3};
  f.log.OnPrinted("请选择 [1-3]: ");
  f.now.second = 40;
  f.log.OnPrinted("\n\rfirst");
  f.now.millisecond = 250;
  f.log.OnPrinted("\rsecond");
  f.now.minute = 6;
  f.log.OnPrinted("\n");
  EXPECT_EQ(f.Body(), "09:05:07.003 请选择 [1-3]: \r\n09:05:40.250 second\r\n");
}

TEST(RunLogTest, ProgressBarKeepsItsLastState) {
  FakeRun run;
  LogFixture f;
  run.terminal.AddListener(&f.log);
  run.terminal.Print("尝试从节点 [本地] 下载 (延迟: %s)...\n", "35ms");
  for (int percent = 1; percent <= 100; ++percent) {
    f.now.millisecond = percent;
    run.terminal.DrawProgress(percent, 5.0 * percent / 100, 5.0, 4.1);
  }
  f.now = {2026, 12, 17, 10, 30, 1, 0};
  run.terminal.Print("\n\n下载完成\n");
  run.terminal.RemoveListener(&f.log);

  std::string bar;
  for (int i = 0; i < 50; ++i) bar += "█";
  EXPECT_EQ(f.Body(), "10:30:00.000 尝试从节点 [本地] 下载 (延迟: 35ms)...\r\n"
                      "10:30:00.100 下载进度: [" + bar + "] 100%  (5.0MB/5.0MB)  4.1MB/s\r\n"
                      "\r\n"
                      "10:30:01.000 下载完成\r\n");
  ExpectWellFormed(f.sink.writes);
}

TEST(RunLogTest, EndLineEndsOnlyALineThatShowsSomething) {
  LogFixture f;
  f.log.OnPrinted("\033[93m确认卸载? (y/n): \033[0m");
  f.log.EndLine();
  f.log.OnPrinted("\033[91m已取消\033[0m\n\033[0m");
  f.log.EndLine();
  f.log.EndLine();
  EXPECT_EQ(f.Body(), "10:30:00.000 确认卸载? (y/n): \r\n10:30:00.000 已取消\r\n");
}

TEST(RunLogTest, SinkFailureStopsTheLogAndIsKept) {
  // The mark, then the first line, fails.
  for (int fail_on_call : {1, 2}) {
    LogFixture f(fail_on_call);
    f.log.OnPrinted("一\n二\n");
    f.log.OnPrinted("三\n");
    f.log.OnPrinted("四");
    f.log.EndLine();
    EXPECT_EQ(f.sink.calls, fail_on_call) << fail_on_call;
    ASSERT_TRUE(f.log.failure());
    EXPECT_EQ(f.log.failure()->message(), "磁盘空间不足");
  }
}

TEST(RunLogTest, LocalTimeMatchesTheLocalTimeStamps) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797474615)) +
                    std::chrono::milliseconds(987);
  const LocalTime t = LocalTimeOf(when);
  EXPECT_EQ(Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second),
            LocalTimestampText(when));
  EXPECT_EQ(t.millisecond, 987);
}

TEST(RunLogTest, FileNameCarriesStartAndProcess) {
  EXPECT_EQ(RunLogFileName({2026, 1, 5, 9, 3, 7, 999}, 4321), "orvanto-installer-20260105-090307-4321.log");
  EXPECT_EQ(RunLogFileName({2026, 12, 31, 23, 59, 59, 0}, 4294967295u),
            "orvanto-installer-20261231-235959-4294967295.log");
}

TEST(RunLogTest, RetentionKeepsTheNewestWrittenOfOursOnly) {
  // 23 of our logs written one after another, their names' times running
  // backwards, as after the clock was set back or the time zone changed:
  // the write times decide, so the four written first go whatever their
  // names say. Of two written at the same moment on the edge, the later name
  // stays.
  std::vector<WrittenLog> ours;
  for (int i = 0; i < 23; ++i) ours.push_back({RunLogFileName({2026, 3, 1, 10, 59 - i, 0}, 500), 1000 + i});
  ours[4].written = ours[3].written;
  std::vector<std::string> want = {ours[0].name, ours[1].name, ours[2].name, ours[4].name};
  std::sort(want.begin(), want.end());
  // Never ours, however close, and written last: the newest of them would
  // otherwise take places.
  std::vector<WrittenLog> foreign;
  for (const char* name :
       {"notes.txt", "orvanto-installer-20991231-235959-01.log", "ORVANTO-INSTALLER-20991231-235959-1.LOG",
        "orvanto-installer-20991231-235959-1.log.bak", "orvanto-installer-2099123-235959-1.log",
        "orvanto-installer-20991231-235959-4294967296.log", "orvanto-installer-20991231-235959-.log",
        "orvanto-installer-20991231_235959-1.log", "x-orvanto-installer-20991231-235959-1.log"})
    foreign.push_back({name, 9000});

  // This run's log, written before all of them by the count given: it stays
  // whatever its time, and takes one place, listed yet or not.
  const std::string current = RunLogFileName({2020, 1, 1, 0, 0, 0}, 4);
  for (bool listed : {false, true}) {
    std::vector<WrittenLog> logs = foreign;
    logs.insert(logs.begin() + 3, ours.rbegin(), ours.rend());
    if (listed) logs.insert(logs.begin() + 5, WrittenLog{current, 1});
    std::vector<std::string> doomed = RunLogsToDelete(logs, current);
    std::sort(doomed.begin(), doomed.end());
    EXPECT_EQ(doomed, want) << listed;
  }

  std::vector<WrittenLog> few(ours.begin(), ours.begin() + (kRunLogsKept - 1));
  few.insert(few.end(), foreign.begin(), foreign.end());
  EXPECT_TRUE(RunLogsToDelete(few, current).empty());
}

}  // namespace
}  // namespace orvanto

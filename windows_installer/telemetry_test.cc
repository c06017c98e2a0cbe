/*
 * Follows telemetry from a printed line or a finished step to the JSON that is posted. FakeRun
 * ties a terminal, console, session and HTTP fake together and records nothing until its
 * OpenTelemetry has made a recorder; tests of a single function use FakeSystem alone. Log lines
 * are compared with console writes to show that both hold the same text, and posted bodies are
 * parsed back to check the report. The last test uses a transport with a slow thread exit to show
 * that the posting thread is joined.
 */
#include "windows_installer/telemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "common/json_record.h"
#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using std::chrono::milliseconds;

TEST(TelemetryTest, OnlyExactlyOneOptsOut) {
  FakeSystem system;
  // The near misses each rule out a looser test: "01" a numeric one, "11" a prefix one, " 1" a
  // trimmed one.
  struct Case {
    std::optional<std::string> value;
    bool session;
  } cases[] = {{"1", false}, {std::nullopt, true}, {"", true}, {"true", true},
               {"0", true},  {"01", true},         {"11", true}, {" 1", true}};
  for (const Case& c : cases) {
    system.env.erase("NO_TELEMETRY");
    if (c.value) system.env["NO_TELEMETRY"] = *c.value;
    EXPECT_EQ(OpenTelemetry(system, kTestApiBase, "install", "pending", "interactive") != nullptr, c.session)
        << c.value.value_or("(unset)");
  }
}

TEST(TelemetryTest, RecorderStartsWithTheRunsFacts) {
  FakeSystem system;
  std::unique_ptr<TelemetryRecorder> recorder = OpenTelemetry(system, kTestApiBase, "reinstall", "pending", "lan");
  ASSERT_NE(recorder, nullptr);
  EXPECT_TRUE(recorder->Logs().empty());
  const std::map<std::string, std::string> want{
      {"script_type", "reinstall"}, {"config_ip", "pending"}, {"network_type", "lan"},
      {"os_info", "windows/amd64 (PC-01)"}, {"arch", "amd64"}};
  EXPECT_EQ(recorder->Facts(), want);
  EXPECT_EQ(recorder->report_url(), "https://api.orvanto.invalid/api/telemetry");

  // The recorder is still made when the host name fails; only the part in brackets is empty.
  system.host_name_fails = true;
  EXPECT_EQ(OpenTelemetry(system, kTestApiBase, "install", "pending", "cloud")->Facts()["os_info"],
            "windows/amd64 ()");
}

TEST(TelemetryTest, RequestIdIsHexOrTimeFallback) {
  FakeSystem system;
  // The fake's random bytes run from a0 to af, so the id shows that each byte gives two digits, in
  // order.
  EXPECT_EQ(NewRequestId(system), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  system.random_fails = true;
  // Nanoseconds since 1970 passed 10^18 in 2001, so the fallback has 19 digits and no leading
  // zero.
  EXPECT_TRUE(std::regex_match(NewRequestId(system), std::regex("[1-9][0-9]{18}")));
}

TEST(TelemetryTest, RecordStepLogsAndSetsLastStep) {
  FakeRun run;
  run.OpenTelemetry();
  // The durations cover different forms of the text: 1500 ms reads "1.5s", zero reads "0s", and
  // 850200 microseconds read "850.2ms".
  run.session.RecordStep("检查端口", std::nullopt, milliseconds(1500));
  run.session.RecordStep("配置网络", std::nullopt, milliseconds(0));
  run.session.RecordStep("下载", std::nullopt, std::chrono::microseconds(850200));
  // A failed step's line carries the error text in place of the duration, so the 20 ms appear
  // nowhere.
  run.session.RecordStep("检查版本", Error("当前版本不是最新版本"), milliseconds(20));

  const auto logs = run.telemetry->Logs();
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].level, "info");
  EXPECT_EQ(logs[0].message, "[Step] 检查端口: success (耗时: 1.5s)");
  EXPECT_EQ(logs[1].message, "[Step] 配置网络: success (耗时: 0s)");
  EXPECT_EQ(logs[2].message, "[Step] 下载: success (耗时: 850.2ms)");
  EXPECT_EQ(logs[3].level, "error");
  EXPECT_EQ(logs[3].message, "[Step] 检查版本: failed - 当前版本不是最新版本");
  EXPECT_TRUE(std::regex_match(logs[0].time, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
  auto facts = run.telemetry->Facts();
  // Four steps were recorded under the same two keys, so only the last one remains.
  EXPECT_EQ(facts["last_step"], "检查版本");
  EXPECT_EQ(facts["last_step_status"], "failed");
}

TEST(TelemetryTest, WithoutRecorderNothingIsRecordedButLinesPrint) {
  FakeRun run;
  run.system.env["NO_TELEMETRY"] = "1";
  EXPECT_EQ(run.OpenTelemetry(), nullptr);
  // The session accepts steps and facts without a recorder and drops them, so callers need not ask
  // whether telemetry is on.
  run.session.RecordStep("检查端口", std::nullopt, milliseconds(1));
  run.session.RecordFact("config_ip", "10.0.0.1");
  run.terminal.Print("%s\n", "仍然打印");
  EXPECT_EQ(run.console.out(), "仍然打印\n");
}

TEST(TelemetryTest, EachPrintIsOneWriteAndOneExactCopy) {
  FakeRun run;
  run.OpenTelemetry();
  // The text is formatted before it is written, so the screen gets one write, not one for each
  // argument. The log gets the same text with colour codes and line breaks kept.
  run.terminal.Print("\n%s请选择%s\n", "\033[93m", "\033[0m");
  run.terminal.Print("无换行");
  EXPECT_EQ(run.console.writes(), (std::vector<std::string>{"\n\033[93m请选择\033[0m\n", "无换行"}));
  const auto logs = run.telemetry->Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].message, "\n\033[93m请选择\033[0m\n");
  EXPECT_EQ(logs[0].level, "info");
  EXPECT_EQ(logs[1].message, "无换行");
}

TEST(TelemetryTest, ConcurrentLinesAreAllRecordedWholeInScreenOrder) {
  FakeRun run;
  run.OpenTelemetry();
  // 8 threads of 500 lines make 4000 log entries. Each text holds its thread and line number, so
  // no two are alike.
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &run] {
      for (int i = 0; i < kLines; ++i) {
        run.terminal.Print("[节点 %d] 第 %d 行\n", t, i);
        // Setting facts takes the same lock as logging, so it adds contention, 10 times in each
        // thread, without adding a log line.
        if (i % 50 == 0) run.session.RecordFact("probe", std::to_string(t));
      }
    });
  for (std::thread& thread : threads) thread.join();

  const auto logs = run.telemetry->Logs();
  ASSERT_EQ(logs.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::string> seen;
  for (const LogEntry& entry : logs) seen.insert(entry.message);
  // A lost or repeated line would make the counts differ: the vector must hold 4000 entries and
  // the set as many distinct ones.
  EXPECT_EQ(seen.size(), logs.size());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(seen.count(Format("[节点 %d] 第 %d 行\n", t, kLines - 1)));
  const std::vector<std::string> writes = run.console.writes();
  ASSERT_EQ(writes.size(), logs.size());
  // Writing to the screen and telling the listener have to happen as one step. Otherwise two
  // threads could write in one order and be logged in the other, and the lists would differ at
  // some index.
  for (size_t i = 0; i < logs.size(); ++i) ASSERT_EQ(writes[i], logs[i].message) << i;
}

}  // namespace
}  // namespace orvanto

namespace orvanto {
namespace {

TEST(TelemetryReportTest, EncodingKeepsOrderAndLeavesEmptiesOut) {
  TelemetryReport data;
  data.request_id = "abc";
  data.status = "failed";
  data.client_version = "2.0.0";
  data.started_at = "2026-12-17T10:00:00+08:00";
  data.ended_at = "2026-12-17T10:00:05+08:00";
  data.duration_ms = 5012;
  // The byte \xff is not valid UTF-8. The encoder must replace it with U+FFFD, the bytes ef bf bd,
  // and not fail; quote, backslash and escape characters are escaped as JSON requires.
  data.logs = {{"10:00:01", "info", "\n\033[96m正在检查版本...\033[0m\n"}, {"10:00:02", "error", "a\"b\\c\xff"}};
  data.error_message = "当前版本不是最新版本";
  data.memory_usage = 2048;
  // Given out of order on purpose: the map sorts its keys, so "arch" comes first in the output.
  data.custom_data = {{"script_type", "install"}, {"arch", "amd64"}, {"last_step", "检查版本"}};
  EXPECT_EQ(EncodeTelemetryReport(data),
            R"({"request_id":"abc","status":"failed","client_version":"2.0.0",)"
            R"("started_at":"2026-12-17T10:00:00+08:00","ended_at":"2026-12-17T10:00:05+08:00",)"
            R"("duration_ms":5012,"logs":[{"time":"10:00:01","level":"info",)"
            R"("message":"\n\u001b[96m正在检查版本...\u001b[0m\n"},)"
            R"({"time":"10:00:02","level":"error","message":"a\"b\\c)" "\xef\xbf\xbd" R"("}],)"
            R"("error_message":"当前版本不是最新版本","memory_usage":2048,)"
            R"("custom_data":{"arch":"amd64","last_step":"检查版本","script_type":"install"}})");

  // os_info and exit_code were already absent above; here everything but the two unconditional
  // members is dropped.
  TelemetryReport minimal;
  minimal.request_id = "r";
  minimal.status = "success";
  EXPECT_EQ(EncodeTelemetryReport(minimal), R"({"request_id":"r","status":"success"})");
}

const std::string kReportUrl = std::string(kTestApiBase) + "/api/telemetry";

TEST(FinishTelemetryTest, PostsTheRecordAsJson) {
  FakeRun run;
  run.OpenTelemetry("uninstall");
  run.http.Reply(kReportUrl, {.body = "{}"});
  run.terminal.Print("第一行\n");
  run.session.RecordStep("检查版本", Error("当前版本不是最新版本"), std::chrono::milliseconds(3));
  run.session.FinishTelemetry("failed", "当前版本不是最新版本");
  run.terminal.Print("第二行\n");
  // Finishing twice is allowed. The second report keeps the request id and holds the first one's
  // lines as well as the new one.
  run.session.FinishTelemetry("success", "");

  // FinishTelemetry waits for its post, so both requests are already recorded here.
  const auto sent = run.http.sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.request.method, "POST");
    EXPECT_EQ(s.request.url, kReportUrl);
    EXPECT_EQ(s.request.headers, (std::vector<std::pair<std::string, std::string>>{
                                     {"Content-Type", "application/json"}, {"User-Agent", "Orvanto-Installer"}}));
    EXPECT_EQ(s.options.timeout, std::chrono::seconds(10));
  }
  const Json first = Json::parse(sent[0].request.body);
  const Json second = Json::parse(sent[1].request.body);
  EXPECT_EQ(first["request_id"], run.telemetry->request_id());
  EXPECT_EQ(second["request_id"], run.telemetry->request_id());
  EXPECT_EQ(first["status"], "failed");
  EXPECT_EQ(first["error_message"], "当前版本不是最新版本");
  EXPECT_EQ(first["client_version"], "2.0.0");
  EXPECT_EQ(first["os_info"], "windows/amd64 (PC-01)");
  EXPECT_EQ(first["memory_usage"], 123456);
  // The exit code is reported as 0, and zero numbers are left out.
  EXPECT_FALSE(first.contains("exit_code"));
  EXPECT_TRUE(std::regex_match(first["started_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
  EXPECT_EQ(first["custom_data"]["last_step"], "检查版本");
  EXPECT_EQ(first["custom_data"]["last_step_status"], "failed");
  EXPECT_EQ(first["custom_data"]["script_type"], "uninstall");
  // The printed line and the step's line. The second report has three entries because "第二行" was
  // printed in between and posting logs nothing itself.
  EXPECT_EQ(first["logs"].size(), 2u);
  EXPECT_EQ(first["logs"][0]["message"], "第一行\n");
  EXPECT_EQ(first["logs"][1]["level"], "error");

  EXPECT_EQ(second["status"], "success");
  EXPECT_FALSE(second.contains("error_message"));
  EXPECT_EQ(second["logs"].size(), 3u);
  EXPECT_EQ(run.console.out(), "第一行\n第二行\n");  // the report itself prints nothing
}

TEST(FinishTelemetryTest, SilentWithoutRecorderAndOnFailure) {
  FakeRun run;
  run.session.FinishTelemetry("success", "");  // no recorder
  EXPECT_TRUE(run.http.sent().empty());

  // Unreachable service and a blank address: nothing printed or recorded.
  for (const char* base : {kTestApiBase, " "}) {
    std::unique_ptr<TelemetryRecorder> recorder = OpenTelemetry(run.system, base, "install", "pending", "interactive");
    FinishTelemetry(*recorder, run.http, run.system, "failed", "x");
    EXPECT_TRUE(recorder->Logs().empty());
  }
  EXPECT_EQ(run.console.out(), "");
}

// A transport whose posting thread takes a while to wind down once its
// exchange is over, as a thread does while its libraries let it go.
class SlowToEndTransport : public HttpTransport {
 public:
  // Shared with the thread, which may outlive the transport when it is not waited for.
  std::shared_ptr<std::atomic<bool>> thread_ended = std::make_shared<std::atomic<bool>>(false);

  // The client gets its own share of the flag, so it needs nothing from the transport once it has
  // been made.
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions&) override {
    struct Client : HttpClient {
      explicit Client(std::shared_ptr<std::atomic<bool>> flag) : ended(std::move(flag)) {}
      std::shared_ptr<std::atomic<bool>> ended;
      Result<HttpResponse> Do(const HttpRequest&) override {
        // Destroyed when its thread ends, which is after PostReport has returned and the task has
        // signalled that it is done.
        struct AtThreadEnd {
          std::shared_ptr<std::atomic<bool>> ended;
          ~AtThreadEnd() {
            // Well within the 5 s wait, yet long enough that a caller returning at the signal
            // alone would find the flag still false.
            std::this_thread::sleep_for(milliseconds(200));
            if (ended) ended->store(true);
          }
        };
        // Made on the first call in the posting thread and tied to that thread's life. It starts
        // without a flag, so the next line has to supply one.
        thread_local AtThreadEnd at_end;
        at_end.ended = ended;
        // A failed exchange is enough here: what matters is how the thread ends, not what it
        // received.
        return Error("connection refused");
      }
    };
    return std::make_unique<Client>(thread_ended);
  }
};

TEST(FinishTelemetryTest, AReportBackInTimeLeavesNoThreadRunning) {
  // The run ends right after the report: a thread still on its way out as
  // the process ends can bring the whole process down.
  FakeSystem system;
  std::unique_ptr<TelemetryRecorder> recorder = OpenTelemetry(system, kTestApiBase, "install", "pending", "lan");
  SlowToEndTransport transport;
  FinishTelemetry(*recorder, transport, system, "success", "");
  // The flag is set as the last act of the thread-local's destructor, so it can be relied on here
  // only if the thread was joined.
  EXPECT_TRUE(transport.thread_ended->load());
}

}  // namespace
}  // namespace orvanto

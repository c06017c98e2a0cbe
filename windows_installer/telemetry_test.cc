#include "windows_installer/telemetry.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "common/json_record.h"
#include "windows_installer/testing/fake_host.h"

namespace orvanto {
namespace {

using std::chrono::milliseconds;

class TelemetryTest : public ::testing::Test {
 protected:
  FakeHost host;
};

TEST_F(TelemetryTest, OnlyExactlyOneOptsOut) {
  struct Case {
    std::optional<std::string> value;
    bool session;
  } cases[] = {{"1", false}, {std::nullopt, true}, {"", true}, {"true", true},
               {"0", true},  {"01", true},         {"11", true}, {" 1", true}};
  for (const Case& c : cases) {
    ResetTelemetryForTesting();
    host.system.env.erase("NO_TELEMETRY");
    if (c.value) host.system.env["NO_TELEMETRY"] = *c.value;
    InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive");
    EXPECT_EQ(Telemetry() != nullptr, c.session) << c.value.value_or("(unset)");
  }
}

TEST_F(TelemetryTest, SessionStartsWithTheRunsFacts) {
  InitTelemetry(host.system, kTestApiBase, "reinstall", "pending", "lan");
  telemetryClient* session = Telemetry();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->clientVersion, "2.0.0");
  EXPECT_TRUE(session->enabled);
  EXPECT_TRUE(session->LogsSnapshot().empty());
  const std::map<std::string, std::string> want{
      {"script_type", "reinstall"}, {"config_ip", "pending"}, {"network_type", "lan"},
      {"os_info", "windows/amd64 (PC-01)"}, {"arch", "amd64"}};
  EXPECT_EQ(session->CustomDataSnapshot(), want);

  ResetTelemetryForTesting();
  host.system.host_name_fails = true;
  InitTelemetry(host.system, kTestApiBase, "install", "pending", "cloud");
  EXPECT_EQ(Telemetry()->CustomDataSnapshot()["os_info"], "windows/amd64 ()");
}

TEST_F(TelemetryTest, RequestIdIsHexOrTimeFallback) {
  EXPECT_EQ(newRequestID(host.system), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  host.system.random_fails = true;
  EXPECT_TRUE(std::regex_match(newRequestID(host.system), std::regex("[1-9][0-9]{18}")));
}

TEST_F(TelemetryTest, RecordStepLogsAndSetsLastStep) {
  InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive");
  RecordStep("检查端口", std::nullopt, milliseconds(1500));
  RecordStep("配置网络", std::nullopt, milliseconds(0));
  RecordStep("下载", std::nullopt, std::chrono::microseconds(850200));
  RecordStep("检查版本", Error("当前版本不是最新版本"), milliseconds(20));

  const auto logs = Telemetry()->LogsSnapshot();
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].Level, "info");
  EXPECT_EQ(logs[0].Message, "[Step] 检查端口: success (耗时: 1.5s)");
  EXPECT_EQ(logs[1].Message, "[Step] 配置网络: success (耗时: 0s)");
  EXPECT_EQ(logs[2].Message, "[Step] 下载: success (耗时: 850.2ms)");
  EXPECT_EQ(logs[3].Level, "error");
  EXPECT_EQ(logs[3].Message, "[Step] 检查版本: failed - 当前版本不是最新版本");
  EXPECT_TRUE(std::regex_match(logs[0].Time, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
  auto facts = Telemetry()->CustomDataSnapshot();
  EXPECT_EQ(facts["last_step"], "检查版本");
  EXPECT_EQ(facts["last_step_status"], "failed");
}

TEST_F(TelemetryTest, WithoutSessionNothingIsRecordedButLinesPrint) {
  host.system.env["NO_TELEMETRY"] = "1";
  InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive");
  RecordStep("检查端口", std::nullopt, milliseconds(1));
  AppendLog("%s\n", "仍然打印");
  EXPECT_EQ(Telemetry(), nullptr);
  EXPECT_EQ(host.console.out(), "仍然打印\n");
}

TEST_F(TelemetryTest, AppendLogWritesOnceAndCopiesExactly) {
  InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive");
  AppendLog("\n%s请选择%s\n", "\033[93m", "\033[0m");
  AppendLog("无换行");
  EXPECT_EQ(host.console.writes(), (std::vector<std::string>{"\n\033[93m请选择\033[0m\n", "无换行"}));
  const auto logs = Telemetry()->LogsSnapshot();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].Message, "\n\033[93m请选择\033[0m\n");
  EXPECT_EQ(logs[0].Level, "info");
  EXPECT_EQ(logs[1].Message, "无换行");
}

TEST_F(TelemetryTest, ConcurrentLinesAreAllRecordedWhole) {
  InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive");
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        AppendLog("[节点 %d] 第 %d 行\n", t, i);
        if (i % 50 == 0) Telemetry()->setCustomData("probe", std::to_string(t));
      }
    });
  for (std::thread& thread : threads) thread.join();

  const auto logs = Telemetry()->LogsSnapshot();
  ASSERT_EQ(logs.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::string> seen;
  for (const logEntry& entry : logs) seen.insert(entry.Message);
  EXPECT_EQ(seen.size(), logs.size());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(seen.count(Format("[节点 %d] 第 %d 行\n", t, kLines - 1)));
  EXPECT_EQ(host.console.writes().size(), logs.size());
}

}  // namespace
}  // namespace orvanto

namespace orvanto {
namespace {

TEST(TelemetryReportTest, EncodingKeepsOrderAndLeavesEmptiesOut) {
  telemetryData data;
  data.RequestID = "abc";
  data.Status = "failed";
  data.ClientVersion = "2.0.0";
  data.StartedAt = "2026-12-17T10:00:00+08:00";
  data.EndedAt = "2026-12-17T10:00:05+08:00";
  data.DurationMs = 5012;
  data.Logs = {{"10:00:01", "info", "\n\033[96m正在检查版本...\033[0m\n"}, {"10:00:02", "error", "a\"b\\c\xff"}};
  data.ErrorMessage = "当前版本不是最新版本";
  data.MemoryUsage = 2048;
  data.CustomData = {{"script_type", "install"}, {"arch", "amd64"}, {"last_step", "检查版本"}};
  EXPECT_EQ(EncodeTelemetryData(data),
            R"({"request_id":"abc","status":"failed","client_version":"2.0.0",)"
            R"("started_at":"2026-12-17T10:00:00+08:00","ended_at":"2026-12-17T10:00:05+08:00",)"
            R"("duration_ms":5012,"logs":[{"time":"10:00:01","level":"info",)"
            R"("message":"\n\u001b[96m正在检查版本...\u001b[0m\n"},)"
            R"({"time":"10:00:02","level":"error","message":"a\"b\\c)" "\xef\xbf\xbd" R"("}],)"
            R"("error_message":"当前版本不是最新版本","memory_usage":2048,)"
            R"("custom_data":{"arch":"amd64","last_step":"检查版本","script_type":"install"}})");

  telemetryData minimal;
  minimal.RequestID = "r";
  minimal.Status = "success";
  EXPECT_EQ(EncodeTelemetryData(minimal), R"({"request_id":"r","status":"success"})");
}

class FinishTelemetryTest : public ::testing::Test {
 protected:
  const std::string url = std::string(kTestApiBase) + "/api/telemetry";
  FakeHost host;
};

TEST_F(FinishTelemetryTest, PostsTheSessionAsJson) {
  InitTelemetry(host.system, kTestApiBase, "uninstall", "pending", "interactive");
  host.http.Reply(url, {.body = "{}"});
  AppendLog("第一行\n");
  RecordStep("检查版本", Error("当前版本不是最新版本"), std::chrono::milliseconds(3));
  FinishTelemetry("failed", "当前版本不是最新版本");
  AppendLog("第二行\n");
  FinishTelemetry("success", "");

  const auto sent = host.http.sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.request.method, "POST");
    EXPECT_EQ(s.request.url, url);
    EXPECT_EQ(s.request.headers, (std::vector<std::pair<std::string, std::string>>{
                                     {"Content-Type", "application/json"}, {"User-Agent", "Orvanto-Installer"}}));
    EXPECT_EQ(s.options.timeout, std::chrono::seconds(10));
  }
  const Json first = Json::parse(sent[0].request.body);
  const Json second = Json::parse(sent[1].request.body);
  EXPECT_EQ(first["request_id"], Telemetry()->requestID);
  EXPECT_EQ(second["request_id"], Telemetry()->requestID);
  EXPECT_EQ(first["status"], "failed");
  EXPECT_EQ(first["error_message"], "当前版本不是最新版本");
  EXPECT_EQ(first["client_version"], "2.0.0");
  EXPECT_EQ(first["os_info"], "windows/amd64 (PC-01)");
  EXPECT_EQ(first["memory_usage"], 123456);
  EXPECT_FALSE(first.contains("exit_code"));
  EXPECT_TRUE(std::regex_match(first["started_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
  EXPECT_EQ(first["custom_data"]["last_step"], "检查版本");
  EXPECT_EQ(first["custom_data"]["last_step_status"], "failed");
  EXPECT_EQ(first["custom_data"]["script_type"], "uninstall");
  EXPECT_EQ(first["logs"].size(), 2u);
  EXPECT_EQ(first["logs"][0]["message"], "第一行\n");
  EXPECT_EQ(first["logs"][1]["level"], "error");

  EXPECT_EQ(second["status"], "success");
  EXPECT_FALSE(second.contains("error_message"));
  EXPECT_EQ(second["logs"].size(), 3u);
  EXPECT_EQ(host.console.out(), "第一行\n第二行\n");  // the report itself prints nothing
}

TEST_F(FinishTelemetryTest, SilentWithoutSessionAndOnFailure) {
  FinishTelemetry("success", "");  // no session yet
  EXPECT_TRUE(host.http.sent().empty());

  host.system.env["NO_TELEMETRY"] = "1";
  InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive");
  FinishTelemetry("failed", "x");
  EXPECT_TRUE(host.http.sent().empty());

  // Unreachable service and a blank address: nothing printed or recorded.
  host.system.env.erase("NO_TELEMETRY");
  for (const char* base : {kTestApiBase, " "}) {
    ResetTelemetryForTesting();
    InitTelemetry(host.system, base, "install", "pending", "interactive");
    FinishTelemetry("failed", "x");
    EXPECT_TRUE(Telemetry()->LogsSnapshot().empty());
  }
  EXPECT_EQ(host.console.out(), "");
}

}  // namespace
}  // namespace orvanto

#include "windows_installer/telemetry.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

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
    InitTelemetry(host.system, "install", "pending", "interactive");
    EXPECT_EQ(Telemetry() != nullptr, c.session) << c.value.value_or("(unset)");
  }
}

TEST_F(TelemetryTest, SessionStartsWithTheRunsFacts) {
  InitTelemetry(host.system, "reinstall", "pending", "lan");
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
  InitTelemetry(host.system, "install", "pending", "cloud");
  EXPECT_EQ(Telemetry()->CustomDataSnapshot()["os_info"], "windows/amd64 ()");
}

TEST_F(TelemetryTest, RequestIdIsHexOrTimeFallback) {
  EXPECT_EQ(newRequestID(host.system), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  host.system.random_fails = true;
  EXPECT_TRUE(std::regex_match(newRequestID(host.system), std::regex("[1-9][0-9]{18}")));
}

TEST_F(TelemetryTest, RecordStepLogsAndSetsLastStep) {
  InitTelemetry(host.system, "install", "pending", "interactive");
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
  InitTelemetry(host.system, "install", "pending", "interactive");
  RecordStep("检查端口", std::nullopt, milliseconds(1));
  AppendLog("%s\n", "仍然打印");
  EXPECT_EQ(Telemetry(), nullptr);
  EXPECT_EQ(host.console.out(), "仍然打印\n");
}

TEST_F(TelemetryTest, AppendLogWritesOnceAndCopiesExactly) {
  InitTelemetry(host.system, "install", "pending", "interactive");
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
  InitTelemetry(host.system, "install", "pending", "interactive");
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

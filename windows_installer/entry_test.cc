#include "windows_installer/entry.h"

#include <gtest/gtest.h>

#include "windows_installer/options.h"
#include "windows_installer/settings.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/testing/fake_host.h"

namespace orvanto {
namespace {

constexpr char kCode[] = "ovt-dev8";
constexpr char kProgram[] = "orvanto-installer.exe";
const char kGranted[] = "\033[92m调试模式已启用。\033[0m\n";
const char kDenied[] = "\033[91m调试模式授权失败。\033[0m\n";

class EntryTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    InstallerSettings settings;
    settings.debugCode = kCode;
    return RunEntryPoint(args, settings);
  }
  FakeHost host;
};

TEST_F(EntryTest, OptionErrorsGoToStandardErrorBeforeAnythingElse) {
  EXPECT_EQ(Run({"-x"}), 2);
  EXPECT_EQ(host.console.err(), "flag provided but not defined: -x\n" + UsageText(kProgram));
  EXPECT_EQ(host.console.out(), "");
  EXPECT_EQ(Telemetry(), nullptr);
  EXPECT_TRUE(host.processes.calls.empty());
}

TEST_F(EntryTest, HelpExitsZeroWithoutTelemetry) {
  EXPECT_EQ(Run({"-help"}), 0);
  EXPECT_EQ(host.console.err(), UsageText(kProgram));
  EXPECT_EQ(Telemetry(), nullptr);
}

TEST_F(EntryTest, RejectedOptionSetPrintsOneRedLineAndExitsOne) {
  // The command line trims -d before choosing domain mode, so this guard
  // catches options put together any other way.
  InstallOptions options;
  options.networkMode = "domain";
  options.customDomain = "  ";
  EXPECT_EQ(RefuseInvalidOptions(options), 1);
  EXPECT_EQ(host.console.out(), "\033[91m--domain/-d 需要指定自定义域名或 IP\033[0m\n");
  EXPECT_EQ(RefuseInvalidOptions(ChooseInstallOptions({.domain = "host"})), std::nullopt);

  // A blank -d falls back to the other switches and passes.
  FakeHost fresh;
  EXPECT_EQ(Run({"-d", "  ", "-c"}), 1);
  ASSERT_NE(Telemetry(), nullptr);
  EXPECT_EQ(Telemetry()->CustomDataSnapshot()["network_type"], "cloud");
}

TEST_F(EntryTest, DebugCodeIsScannedOverEveryArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {{"x", std::string("--debug=") + kCode}, kGranted},
      {{"--", std::string("--debug=") + kCode}, kGranted},
      {{"-debug", "x", "--debug=wrong"}, kDenied},
      {{"x", "--debug=OVT-DEV8"}, kDenied},
      {{"x", "--debug="}, kDenied},
      {{"x", "--debug=true"}, kDenied},
      // The last one decides; each one prints.
      {{"x", "--debug=bad", std::string("--debug=") + kCode}, std::string(kDenied) + kGranted},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    Run(c.args);
    EXPECT_EQ(fresh.console.out().substr(0, c.printed.size()), c.printed);
  }
}

TEST_F(EntryTest, DebugSwitchDecision) {
  const std::vector<std::string> code_after_word = {kProgram, "x", std::string("--debug=") + kCode};
  EXPECT_TRUE(DecideDebugSwitch(false, code_after_word, kCode));
  EXPECT_FALSE(DecideDebugSwitch(true, {kProgram, "x", "--debug=no"}, kCode));
  EXPECT_TRUE(DecideDebugSwitch(true, {kProgram}, kCode));
  EXPECT_EQ(host.console.out(), std::string(kGranted) + kDenied);
}

TEST_F(EntryTest, FailedFlowReportsPrintsAndWaitsForAKey) {
  struct Case {
    std::vector<std::string> args;
    std::string action, prefix, network;
  } cases[] = {
      {{}, "install", "安装过程出错: ", "interactive"},
      {{"-uninstall", "-reinstall"}, "uninstall", "卸载过程出错: ", "interactive"},
      {{"-reinstall", "-l"}, "reinstall", "重装过程出错: ", "lan"},
      {{"-d", "-cloud"}, "install", "安装过程出错: ", "domain"},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    // Every flow starts with the rights test.
    fresh.system.admin = false;
    EXPECT_EQ(Run(c.args), 1);
    EXPECT_EQ(fresh.console.out(), "\n" + c.prefix + "此程序需要以管理员身份运行\n\n按任意键退出...\n");
    ASSERT_EQ(fresh.processes.calls.size(), 2u);  // the console set-up, then the wait for a key
    EXPECT_EQ(fresh.processes.calls[1].program, "cmd");
    EXPECT_EQ(fresh.processes.calls[1].args, (std::vector<std::string>{"/C", "pause"}));

    ASSERT_NE(Telemetry(), nullptr);
    auto facts = Telemetry()->CustomDataSnapshot();
    EXPECT_EQ(facts["script_type"], c.action);
    EXPECT_EQ(facts["config_ip"], "pending");
    EXPECT_EQ(facts["network_type"], c.network);
    // The closing lines are part of the log, exactly as printed.
    const auto logs = Telemetry()->LogsSnapshot();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().Message, "\n按任意键退出...\n");
    // One "failed" report, posted before the closing lines.
    const auto sent = fresh.http.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].request.body.find("\"status\":\"failed\""), std::string::npos);
    EXPECT_NE(sent[0].request.body.find("\"error_message\":\"此程序需要以管理员身份运行\""), std::string::npos);
  }
}

TEST_F(EntryTest, OptedOutRunRecordsNothing) {
  host.system.env["NO_TELEMETRY"] = "1";
  host.system.admin = false;
  EXPECT_EQ(Run({"-c"}), 1);
  EXPECT_EQ(Telemetry(), nullptr);
  EXPECT_TRUE(host.console.out().ends_with("\n按任意键退出...\n"));
}

}  // namespace
}  // namespace orvanto

#include "windows_installer/entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "base/format.h"
#include "common/json_record.h"
#include "platform/testing/zip_builder.h"
#include "windows_installer/options.h"
#include "windows_installer/settings.h"
#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

constexpr char kCode[] = "ovt-dev8";
constexpr char kProgram[] = "orvanto-installer.exe";
const char kGranted[] = "\033[92m调试模式已启用。\033[0m\n";
const char kDenied[] = "\033[91m调试模式授权失败。\033[0m\n";

// The entry point on the fakes of `run`, with the test's debug code.
int RunInstaller(FakeRun& run, std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  run.settings.debug_code = kCode;
  run.settings.api_base = kTestApiBase;
  return RunEntryPoint(args, run.settings, run.session.host);
}

// The one report the run posted, decoded.
Json Report(const FakeRun& run) {
  std::vector<Json> reports;
  for (const auto& sent : run.http.sent())
    if (sent.request.url == std::string(kTestApiBase) + "/api/telemetry") reports.push_back(Json::parse(sent.request.body));
  EXPECT_EQ(reports.size(), 1u);
  return reports.empty() ? Json() : reports.back();
}

constexpr char kLogs[] = "C:\\ProgramData\\Orvanto\\logs";

// The run's log: the one file in the logs folder.
std::string LogPath(FakeRun& run) {
  Result<std::vector<std::string>> names = run.files.ListDir(kLogs);
  EXPECT_TRUE(names && names->size() == 1u);
  return names && names->size() == 1u ? std::string(kLogs) + "\\" + names->front() : std::string();
}

size_t Reports(const FakeRun& run) {
  size_t reports = 0;
  for (const auto& sent : run.http.sent()) reports += sent.request.url.ends_with("/api/telemetry");
  return reports;
}

TEST(EntryTest, OptionErrorsGoToStandardErrorBeforeAnythingElse) {
  FakeRun run;
  EXPECT_EQ(RunInstaller(run, {"-x"}), 2);
  EXPECT_EQ(run.console.err(), "flag provided but not defined: -x\n" + UsageText(kProgram));
  EXPECT_EQ(run.console.out(), "");
  EXPECT_TRUE(run.http.sent().empty());
  EXPECT_TRUE(run.processes.calls.empty());
}

TEST(EntryTest, HelpExitsZeroWithoutTelemetry) {
  FakeRun run;
  EXPECT_EQ(RunInstaller(run, {"-help"}), 0);
  EXPECT_EQ(run.console.err(), UsageText(kProgram));
  EXPECT_TRUE(run.http.sent().empty());
}

TEST(EntryTest, RejectedOptionSetPrintsOneRedLineAndExitsOne) {
  // The command line trims -d before choosing domain mode, so this guard
  // catches options put together any other way.
  InstallOptions options;
  options.network_mode = "domain";
  options.custom_domain = "  ";
  FakeRun run;
  EXPECT_EQ(RefuseInvalidOptions(run.terminal, options, true), 1);
  EXPECT_EQ(run.console.out(), "\033[91m--domain/-d 需要指定自定义域名或 IP\033[0m\n");
  EXPECT_EQ(RefuseInvalidOptions(run.terminal, ChooseInstallOptions({.domain = "host"}), true), std::nullopt);

  // A blank -d falls back to the other switches and passes.
  FakeRun fresh;
  EXPECT_EQ(RunInstaller(fresh, {"-d", "  ", "-c"}), 1);
  EXPECT_EQ(Report(fresh)["custom_data"]["network_type"], "cloud");
}

TEST(EntryTest, DebugCodeIsScannedOverEveryArgument) {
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
    FakeRun fresh;
    RunInstaller(fresh, c.args);
    EXPECT_EQ(fresh.console.out().substr(0, c.printed.size()), c.printed);
    // Decided before the telemetry begins, so not in its log.
    EXPECT_EQ(Report(fresh)["logs"][0]["message"].get<std::string>().find("调试模式"), std::string::npos);
  }
}

TEST(EntryTest, DebugSwitchDecision) {
  FakeRun run;
  const std::vector<std::string> code_after_word = {kProgram, "x", std::string("--debug=") + kCode};
  EXPECT_TRUE(DecideDebugSwitch(run.terminal, false, code_after_word, kCode));
  EXPECT_FALSE(DecideDebugSwitch(run.terminal, true, {kProgram, "x", "--debug=no"}, kCode));
  EXPECT_TRUE(DecideDebugSwitch(run.terminal, true, {kProgram}, kCode));
  EXPECT_EQ(run.console.out(), std::string(kGranted) + kDenied);
}

TEST(EntryTest, FailedFlowReportsPrintsAndWaitsForAKey) {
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
    FakeRun fresh;
    // Every flow starts with the rights test.
    fresh.system.admin = false;
    EXPECT_EQ(RunInstaller(fresh, c.args), 1);
    EXPECT_EQ(fresh.console.out(),
              "\n" + c.prefix + "此程序需要以管理员身份运行\n详细日志: " + LogPath(fresh) + "\n\n按任意键退出...\n");
    EXPECT_EQ(fresh.processes.calls.size(), 1u);  // the console set-up
    EXPECT_EQ(fresh.console.key_waits(), 1);

    // One "failed" report, posted before the closing lines.
    const Json report = Report(fresh);
    EXPECT_EQ(report["status"], "failed");
    EXPECT_EQ(report["error_message"], "此程序需要以管理员身份运行");
    EXPECT_EQ(report["custom_data"]["script_type"], c.action);
    EXPECT_EQ(report["custom_data"]["config_ip"], "pending");
    EXPECT_EQ(report["custom_data"]["network_type"], c.network);
    EXPECT_FALSE(report.contains("logs"));
  }
}

TEST(EntryTest, OptedOutRunRecordsNothing) {
  FakeRun run;
  run.system.env["NO_TELEMETRY"] = "1";
  run.system.admin = false;
  EXPECT_EQ(RunInstaller(run, {"-c"}), 1);
  EXPECT_TRUE(run.http.sent().empty());
  EXPECT_TRUE(run.console.out().ends_with("\n按任意键退出...\n"));
}

// Nobody at the keyboard: every question answered as if typed, nothing read,
// no key waited for, and the log named at the end.
TEST(EntryTest, AnUnattendedRunAsksNobodyAndNamesItsLog) {
  FakeRun run;
  ArrangeInstallation(run);
  run.console.FeedInput("n\n");  // never read
  EXPECT_EQ(RunInstaller(run, {"-y", "-d", "10.0.0.7"}), 0);
  const std::string out = run.console.out();
  EXPECT_NE(out.find("(y: 同意, n: 不同意): y\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("按任意键"), std::string::npos) << out;
  const std::string log = LogPath(run);
  EXPECT_TRUE(out.ends_with("\n详细日志: " + log + "\n")) << out;
  EXPECT_EQ(run.console.key_waits(), 0);
  EXPECT_EQ(Reports(run), 1u);

  // The log: plain text, CRLF, each line timed, the answer taken included.
  const std::string text = run.files.Contents(log);
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(text.find('\033'), std::string::npos);
  EXPECT_NE(text.find(" (y: 同意, n: 不同意): y\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Orvanto 服务端部署完成，耗时 "), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\r\n\\d\\d:\\d\\d:\\d\\d\\.\\d{3} 详细日志: .*\r\n$"))) << text;

  // An uninstall without a network mode is fine; an installation is refused
  // before anything is touched, and keeps no log.
  FakeRun removal;
  removal.system.env["USERPROFILE"] = "C:\\Users\\admin";
  EXPECT_EQ(RunInstaller(removal, {"-y", "-uninstall"}), 0);
  EXPECT_NE(removal.console.out().find("(y/n): \033[0my\n"), std::string::npos) << removal.console.out();
  EXPECT_TRUE(removal.console.out().ends_with("\n详细日志: " + LogPath(removal) + "\n"));
  FakeRun refused;
  EXPECT_EQ(RunInstaller(refused, {"-y"}), 1);
  EXPECT_EQ(refused.console.out(), "\033[91m--yes/-y 安装时需要同时指定 --cloud/-c、--lan/-l 或 --domain/-d\033[0m\n");
  EXPECT_TRUE(refused.http.sent().empty());
  EXPECT_FALSE(refused.files.Exists(kLogs));
}

// Answers typed at the keyboard reach the screen through the console's own
// echo, not the terminal: the log keeps the prompt's line and not the answer.
TEST(EntryTest, TheLogLeavesTypedAnswersOut) {
  FakeRun run;
  ArrangeInstallation(run);
  run.console.FeedInput("y\n");
  EXPECT_EQ(RunInstaller(run, {"-d", "10.0.0.7"}), 0);
  const std::string text = run.files.Contents(LogPath(run));
  EXPECT_NE(text.find(" (y: 同意, n: 不同意): \r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("详细日志"), std::string::npos) << text;
  EXPECT_EQ(run.console.out().find("详细日志"), std::string::npos);
}

TEST(EntryTest, ALogThatCannotBeMadeChangesNothingButADebugLine) {
  for (bool debug : {false, true}) {
    FakeRun run;
    run.system.admin = false;
    run.files.FailMakeDir("C:\\ProgramData\\Orvanto");
    std::vector<std::string> args = {"-c"};
    if (debug) args.push_back("-debug");
    EXPECT_EQ(RunInstaller(run, args), 1);
    const std::string out = MaskDebugTimes(run.console.out());
    EXPECT_EQ(out.find("详细日志"), std::string::npos) << out;
    EXPECT_EQ(out.find("[DEBUG] T - 无法创建运行日志: ") != std::string::npos, debug) << out;
    EXPECT_TRUE(out.ends_with("\n安装过程出错: 此程序需要以管理员身份运行\n\n按任意键退出...\n")) << out;
  }
}

// A deployment tool's -log: the log goes there (relative to the current
// directory), made afresh for administrators alone over whatever was there,
// and the logs folder is not touched; the last line names it.
TEST(EntryTest, TheLogGoesWhereTheDeploymentToolSays) {
  struct Case {
    std::string given;
    std::string path;
  } cases[] = {
      {"C:\\deploy\\orvanto.log", "C:\\deploy\\orvanto.log"},
      {"logs\\..\\orvanto.log", "C:\\deploy\\orvanto.log"},
      {" C:\\deploy\\old.log ", "C:\\deploy\\old.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    FakeRun run;
    ArrangeInstallation(run);
    run.files.SetCurrentDir("C:\\deploy");
    run.files.AddFile("C:\\deploy\\old.log", "an earlier run's");
    EXPECT_EQ(RunInstaller(run, {"-y", "-d", "10.0.0.7", "-log", c.given}), 0);
    EXPECT_TRUE(run.console.out().ends_with("\n详细日志: " + c.path + "\n")) << run.console.out();
    const std::string text = run.files.Contents(c.path);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF")) << text;
    EXPECT_NE(text.find("Orvanto 服务端部署完成，耗时 "), std::string::npos) << text;
    EXPECT_EQ(run.files.FileSecurity(c.path), AdminOnlySecurity());
    EXPECT_FALSE(run.files.Exists(kLogs));
  }
}

// A log that cannot be made where the tool said stops the run before
// anything is done: one red line naming the path.
TEST(EntryTest, ALogThatCannotBeMadeWhereAskedStopsTheRun) {
  for (const std::string path : {"C:\\missing\\orvanto.log", "C:\\deploy\\a folder.log"}) {
    SCOPED_TRACE(path);
    FakeRun run;
    ArrangeInstallation(run);
    run.files.AddDir("C:\\deploy\\a folder.log");
    EXPECT_EQ(RunInstaller(run, {"-y", "-c", "-log", path}), 1);
    const std::string out = run.console.out();
    EXPECT_TRUE(out.starts_with("\033[91m无法创建运行日志 " + path + ": ")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(run.processes.calls.empty());
    EXPECT_TRUE(run.http.sent().empty());
    EXPECT_FALSE(run.files.Exists(kLogs));
  }
  FakeRun blank;
  EXPECT_EQ(RunInstaller(blank, {"-c", "-log", " "}), 1);
  EXPECT_EQ(blank.console.out(), "\033[91m--log 需要指定运行日志文件的路径\033[0m\n");
}

// A question nobody can answer would wait for ever: no input at all, or a
// pipe in session 0 (a service, a task run as SYSTEM) where no one watches.
// A console is typed into, in session 0 too (an administrator over a remote
// shell); a pipe elsewhere is a program's answers.
TEST(EntryTest, OnlyUnattendedWhereNobodyCanAnswer) {
  const std::string session_zero =
      "\033[91m当前运行在会话 0（服务或计划任务）中，无人能够应答提问，请使用 --yes/-y 进行无人值守安装\033[0m\n";
  const std::string no_input =
      "\033[91m没有可供输入的控制台或标准输入，无人能够应答提问，请使用 --yes/-y 进行无人值守安装\033[0m\n";
  struct Case {
    StandardInput input;
    uint32_t session;
    std::string refusal;  // empty: the run goes on
  } cases[] = {
      {StandardInput::kRedirected, 0, session_zero},
      {StandardInput::kNone, 1, no_input},
      {StandardInput::kNone, 0, no_input},
      {StandardInput::kConsole, 0, ""},
      {StandardInput::kRedirected, 1, ""},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.console.input_kind = c.input;
    run.system.session_id = c.session;
    // A run that goes on stops at once at the rights.
    run.system.admin = false;
    EXPECT_EQ(RunInstaller(run, {"-c"}), 1);
    if (c.refusal.empty()) {
      EXPECT_EQ(run.console.out().find("无人能够应答"), std::string::npos) << run.console.out();
      continue;
    }
    EXPECT_EQ(run.console.out(), c.refusal + "详细日志: " + LogPath(run) + "\n");
    EXPECT_EQ(run.processes.calls.size(), 1u);  // the console's size, nothing more
    EXPECT_EQ(run.console.key_waits(), 0);
    EXPECT_TRUE(run.http.sent().empty());
  }

  FakeRun unattended;
  ArrangeInstallation(unattended);
  unattended.console.input_kind = StandardInput::kNone;
  unattended.system.session_id = 0;
  EXPECT_EQ(RunInstaller(unattended, {"-y", "-d", "10.0.0.7"}), 0);
}

// A second run while one holds the machine's lock changes nothing, not even
// the logs folder, and posts nothing, with the status deployment tools retry
// on. It writes a log of its own only where the folder is trusted as it is.
TEST(EntryTest, OneRunAtATime) {
  for (bool unattended : {false, true}) {
    for (bool folder_trusted : {false, true}) {
      FakeRun run;
      ArrangeInstallation(run);
      run.files.AddFile("C:\\orvanto\\hbbs.exe", "the first run's");
      if (folder_trusted) {
        ASSERT_FALSE(run.files.MakeAdminOnlyDirectory(kLogs));
      } else {
        // No run has made the data folder yet.
        ASSERT_FALSE(run.files.RemoveTree("C:\\ProgramData\\Orvanto"));
      }
      for (int i = 0; i < 25; ++i)
        run.files.AddFile(Format("%s\\orvanto-installer-202612%02d-080000-7.log", kLogs, i + 1), "old");
      const std::set<std::string> before = run.files.Paths();
      run.system.machine_locks.insert("OrvantoInstallerRun");
      std::vector<std::string> args = {"-d", "10.0.0.7", "-force"};
      if (unattended) args.push_back("-y");
      EXPECT_EQ(RunInstaller(run, args), 1618);
      std::set<std::string> after = run.files.Paths();
      std::string log_line;
      if (folder_trusted) {
        std::set<std::string> added;
        for (const std::string& path : after)
          if (!before.count(path)) added.insert(path);
        ASSERT_EQ(added.size(), 1u);
        log_line = "详细日志: " + *added.begin() + "\n";
        after.erase(*added.begin());
      }
      EXPECT_EQ(after, before);
      EXPECT_EQ(run.console.out(), "\033[91m另一个 Orvanto 安装程序正在运行，请等待它结束后再试\033[0m\n" + log_line +
                                       (unattended ? "" : "\n按任意键退出...\n"));
      EXPECT_TRUE(run.http.sent().empty());
      EXPECT_EQ(run.console.key_waits(), unattended ? 0 : 1);
      EXPECT_EQ(run.files.Contents("C:\\orvanto\\hbbs.exe"), "the first run's");
    }
  }
  // The lock goes with the run that took it, before its last wait: a window
  // left open there keeps no later run out.
  FakeRun run;
  ArrangeInstallation(run);
  run.console.FeedInput("y\n");
  bool held_at_the_wait = true;
  run.console.on_key_wait = [&] {
    if (run.console.out().ends_with("按任意键退出...\n")) held_at_the_wait = !run.system.machine_locks.empty();
  };
  EXPECT_EQ(RunInstaller(run, {"-d", "10.0.0.7"}), 0);
  EXPECT_FALSE(held_at_the_wait);
  EXPECT_TRUE(run.system.machine_locks.empty());
}

// The log holds the run's lines from the first, those printed before its
// file could be opened included, in print order.
TEST(EntryTest, TheLogHoldsEveryLineFromTheFirst) {
  FakeRun run;
  ArrangeInstallation(run);
  EXPECT_EQ(RunInstaller(run, {"-y", "-d", "10.0.0.7", "--", std::string("--debug=") + kCode}), 0);
  const std::string text = run.files.Contents(LogPath(run));
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF")) << text;
  const size_t first_line_end = text.find("\r\n");
  ASSERT_NE(first_line_end, std::string::npos);
  EXPECT_NE(text.substr(0, first_line_end).find("调试模式已启用。"), std::string::npos) << text;
}

// The first lines do not wait for the shared data folder, whose lookup
// loads the shell: one that answers only once the flow has printed still
// leaves a whole run, and its log holds every line.
TEST(EntryTest, TheFlowDoesNotWaitForTheDataFolder) {
  FakeRun run;
  ArrangeInstallation(run);
  bool flow_printed_first = false;
  run.system.on_program_data = [&run, &flow_printed_first] {
    // Only a guard against a run that waits for this lookup before it prints.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run.console.out().find("正在检查版本") == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    flow_printed_first = true;
  };
  EXPECT_EQ(RunInstaller(run, {"-y", "-d", "10.0.0.7"}), 0);
  EXPECT_TRUE(flow_printed_first);
  const std::string text = run.files.Contents(LogPath(run));
  EXPECT_NE(text.find("正在检查版本"), std::string::npos) << text;
  EXPECT_NE(text.find("Orvanto 服务端部署完成"), std::string::npos) << text;
}

constexpr uint32_t kControlCExit = 0xC000013A;

// Ctrl+C while the ID server generates its key: the package in the
// temporary directory goes and one line says so, then the process ends as
// interrupted. (The job object ends the server.)
TEST(EntryTest, AnInterruptionRemovesThePackageAndSaysSo) {
  FakeRun run;
  ArrangeInstallation(run);
  run.console.FeedInput("y\n");
  bool package_there = false;
  std::optional<uint32_t> ended;
  run.processes.on_start = [&run, &package_there, &ended] {
    package_there = run.files.Exists("C:\\Temp\\orvanto-installer-package-4242-a0a1a2a3.zip");
    ended = run.console.Interrupt();
    // The fake process lives on, so the flow does too: let it end quickly.
    run.files.AddFile("C:\\orvanto\\id_ed25519.pub", "KEY=");
  };
  RunInstaller(run, {"-d", "10.0.0.7"});
  EXPECT_TRUE(package_there);
  EXPECT_EQ(ended, kControlCExit);
  EXPECT_FALSE(run.files.Exists("C:\\Temp\\orvanto-installer-package-4242-a0a1a2a3.zip"));
  const std::string out = run.console.out();
  EXPECT_NE(out.find("\n\033[93m安装已中断\033[0m\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("详细日志"), std::string::npos) << out;
  // After the run nothing is left to clean up.
  EXPECT_FALSE(run.console.has_interrupt_handler());

  // Nobody watched an unattended run: the log is named under the line.
  FakeRun unattended;
  ArrangeInstallation(unattended);
  unattended.processes.on_start = [&unattended] {
    unattended.console.Interrupt();
    unattended.files.AddFile("C:\\orvanto\\id_ed25519.pub", "KEY=");
  };
  RunInstaller(unattended, {"-y", "-d", "10.0.0.7"});
  EXPECT_NE(unattended.console.out().find("\n\033[93m安装已中断\033[0m\n详细日志: " + LogPath(unattended) + "\n"),
            std::string::npos)
      << unattended.console.out();
}

// At the closing wait the outcome stands: an interruption there answers the
// wait as a key would, runs no clean-up, says nothing of an interruption,
// and the run ends with the flow's own status (a closing window ends the
// process with it at once).
TEST(EntryTest, AnInterruptionAtTheClosingWaitLeavesTheFlowsOutcome) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(FakeRun&)> arrange;
    int status;
    size_t reports;
  } cases[] = {
      {"completed installation", {"-d", "10.0.0.7"}, [](FakeRun& r) {
         ArrangeInstallation(r);
         r.console.FeedInput("y\n");
       }, 0, 1},
      // The uninstall's second report comes after the wait, and still goes.
      {"completed uninstallation", {"-uninstall"}, [](FakeRun& r) {
         r.system.env["USERPROFILE"] = "C:\\Users\\admin";
         r.console.FeedInput("y\n");
       }, 0, 2},
      {"failed installation", {"-c"}, [](FakeRun& r) { r.system.admin = false; }, 1, 1},
  };
  using Event = FakeConsole::Event;
  for (const Case& c : cases) {
    for (Event event : {Event::kCtrlC, Event::kCtrlBreak, Event::kClose}) {
      FakeRun run;
      c.arrange(run);
      std::optional<uint32_t> ended;
      int closing_waits = 0;
      run.console.on_key_wait = [&run, &ended, &closing_waits, event] {
        if (!run.console.out().ends_with("\n按任意键退出...\n")) return;
        ++closing_waits;
        ended = run.console.Interrupt(event);
      };
      EXPECT_EQ(RunInstaller(run, c.args), c.status) << c.name;
      EXPECT_EQ(closing_waits, 1) << c.name;
      if (event == Event::kClose)
        EXPECT_EQ(ended, static_cast<uint32_t>(c.status)) << c.name;
      else
        EXPECT_EQ(ended, std::nullopt) << c.name;
      EXPECT_EQ(run.console.interrupt_handler_runs(), 0) << c.name;
      EXPECT_EQ(run.console.out().find("已中断"), std::string::npos) << c.name;
      EXPECT_TRUE(run.console.out().ends_with("\n按任意键退出...\n")) << c.name;
      size_t reports = 0;
      for (const auto& sent : run.http.sent()) reports += sent.request.url.ends_with("/api/telemetry");
      EXPECT_EQ(reports, c.reports) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvanto

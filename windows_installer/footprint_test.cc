// What an installation registers with Windows, and how the uninstall takes
// every item of its footprint away again.
#include "windows_installer/footprint.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/format.h"
#include "base/local_time.h"
#include "windows_installer/firewall_rules.h"
#include "windows_installer/install_sequence.h"
#include "windows_installer/product_entry.h"
#include "windows_installer/testing/fake_run.h"
#include "windows_installer/uninstall.h"

namespace orvanto {
namespace {

constexpr char kEntryKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvanto";
// The installer's copy in the data folder, which the entry's uninstall commands start.
constexpr char kKept[] = "C:\\ProgramData\\Orvanto\\orvanto-installer.exe";
constexpr char kShortcut[] = "C:\\Users\\admin\\Desktop\\Orvanto控制台.lnk";
constexpr char kRecord[] = "C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt";

// The local date in the form the entry's InstallDate is compared in: eight digits without
// separators, month and day padded, so month 3 becomes 03.
std::string Today() {
  const LocalTime now = LocalTimeOf(std::chrono::system_clock::now());
  return Format("%04d%02d%02d", now.year, now.month, now.day);
}

// A machine on which an installation goes to its end once the terms are
// accepted.
struct Installing : FakeRun {
  // The docs address set here must come back as the entry's URLInfoAbout; the fed line answers the
  // prompt for the terms.
  Installing() {
    ArrangeInstallation(*this);
    settings.docs_url = "https://docs.orvanto.invalid/client";
    console.FeedInput("y\n");
  }
  // A key that is missing and a read that fails both give nullopt.
  std::optional<std::vector<RegistryValue>> Entry() {
    Result<std::optional<std::vector<RegistryValue>>> key = registry.ReadKey(kEntryKey);
    return key ? *key : std::nullopt;
  }
};

// Comparing whole vectors fixes the order of the values as well as their content, so a value
// added, dropped or moved in the entry has to change here too.
TEST(ProductEntryTest, ACompletedInstallationIsListedWithEveryValue) {
  Installing run;
  ASSERT_FALSE(FailureOf(Install(run.session)));
  // The quotes are part of the stored command and enclose only the program's path; the switches
  // follow outside them.
  const std::string quoted = std::string("\"") + kKept + "\"";
  // hbbs.exe (2 bytes) and the key (5 bytes): one KiB, rounded up.
  EXPECT_EQ(run.Entry(), (std::vector<RegistryValue>{
                             StringValue("DisplayName", "Orvanto 服务端"),
                             StringValue("DisplayVersion", "2.0.0"),
                             StringValue("Publisher", "Orvanto"),
                             StringValue("InstallLocation", "C:\\orvanto"),
                             StringValue("DisplayIcon", "C:\\orvanto\\control.exe,0"),
                             StringValue("URLInfoAbout", "https://docs.orvanto.invalid/client"),
                             StringValue("UninstallString", quoted + " -uninstall"),
                             StringValue("QuietUninstallString", quoted + " -y -uninstall"),
                             StringValue("InstallDate", Today()),
                             DwordValue("EstimatedSize", 1),
                             DwordValue("NoModify", 1),
                             DwordValue("NoRepair", 1),
                         }));
  EXPECT_EQ(run.files.Contents(kKept), "MZ installer");
  // Written after the record, before the summary.
  const std::string out = run.console.out();
  // A refused entry does not fail Install, so the check of its status above would not notice one.
  // The missing warning line does.
  EXPECT_EQ(out.find("无法在“应用和功能”中登记"), std::string::npos) << out;
}

// The cases sit on the edges of the rounding: 0 bytes stay 0 and are not lifted to 1, 1024 bytes
// fill exactly one KiB, and 1025 spill into a second.
TEST(ProductEntryTest, TheSizeIsRoundedUpToWholeKibibytes) {
  for (const auto& [bytes, kib] : std::vector<std::pair<uint64_t, uint32_t>>{{0, 0}, {1, 1}, {1024, 1}, {1025, 2}}) {
    const std::vector<RegistryValue> values = ProductEntryValues({.size_bytes = bytes});
    EXPECT_NE(std::find(values.begin(), values.end(), DwordValue("EstimatedSize", kib)), values.end()) << bytes;
  }
}

// Whatever keeps the entry from being written, the installation stands: one
// yellow line with the reason, and no entry whose commands could not run.
TEST(ProductEntryTest, WhatCannotBeRegisteredIsOneYellowLineAndTheInstallationStands) {
  // copy_kept tells how far the registration got. When the registry refuses, the installer's copy
  // is already in the data folder; without a usable folder or a readable program file there is
  // neither copy nor entry.
  struct Case {
    std::string name;
    std::function<void(Installing&)> arrange;
    std::string reason;
    bool copy_kept;
  } cases[] = {
      {"the registry refuses",
       [](Installing& run) { run.registry.write_error = Error("RegCreateKeyExW: 拒绝访问。"); },
       "RegCreateKeyExW: 拒绝访问。", true},
      {"the data folder is someone else's",
       [](Installing& run) {
         // The session holds the data folder as a future. One already settled with an error brings
         // the registration to this failure, whose text must then appear as the reason.
         run.session.data_folder = SettledFuture<Result<std::string>>(
             Error("C:\\ProgramData\\Orvanto 不是只有管理员可以访问的目录，本次运行不写日志"));
       },
       "C:\\ProgramData\\Orvanto 不是只有管理员可以访问的目录，本次运行不写日志", false},
      {"the installer's own file cannot be read",
       [](Installing& run) { run.system.program_path = "C:\\setup\\gone.exe"; }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installing run;
    c.arrange(run);
    const Result<Ending> ended = Install(run.session);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, Ending::kCompleted);
    EXPECT_EQ(run.Entry(), std::nullopt);
    EXPECT_EQ(run.files.Exists(kKept), c.copy_kept);
    EXPECT_TRUE(run.files.Exists(kRecord));
    const std::string out = run.console.out();
    // The escape sequence switches the terminal to bright yellow. An empty reason ends the search
    // at the prefix, so that case fixes that the line is there but not how it explains the
    // unreadable file.
    const size_t line = out.find("\033[93m无法在“应用和功能”中登记 Orvanto: " + c.reason);
    ASSERT_NE(line, std::string::npos) << out;
    // find gives npos, the largest size_t, for text that is absent, so this comparison also fails
    // when the record's own line is missing.
    EXPECT_LT(out.find("保存安装信息 完成"), line);
    EXPECT_LT(line, out.find("Orvanto 服务端部署完成"));
  }
}

// Started from the entry's command, the installer is its kept copy: it is
// neither read nor written over.
TEST(ProductEntryTest, TheKeptCopyIsNotWrittenOverByItself) {
  Installing run;
  // Spelled in other letter case than kKept on purpose: the installer has to recognise its own
  // copy the way Windows compares paths, or it would copy the file onto itself.
  run.system.program_path = "c:\\programdata\\orvanto\\ORVANTO-INSTALLER.EXE";
  run.files.AddFile(kKept, "the kept copy");
  ASSERT_FALSE(FailureOf(Install(run.session)));
  EXPECT_EQ(run.files.Contents(kKept), "the kept copy");
  ASSERT_TRUE(run.Entry());
  // Index 6 follows from the order fixed in the first test. The command carries the path as kKept
  // spells it, not as this run was started.
  EXPECT_EQ(run.Entry()->at(6), StringValue("UninstallString", std::string("\"") + kKept + "\" -uninstall"));
}

TEST(FirewallStepTest, OnRequestTheGroupsRulesAreReplacedAndReadBack) {
  Installing run;
  run.session.options.firewall = true;
  // An earlier rule whose group differs from ours in letter case, put in twice below. Both copies
  // must go, so the fake's group removal has to ignore case.
  const FirewallRule stale{"Orvanto TCP 21114-21119", "orvanto", FirewallRule::Protocol::kTcp, "21114-21119"};
  const FirewallRule others{"Remote Desktop", "Remote Desktop", FirewallRule::Protocol::kTcp, "3389"};
  run.firewall.rules = {stale, stale, others};
  ASSERT_FALSE(FailureOf(Install(run.session)));
  // The order matters as much as the calls: one removal before the adds, so that it cannot take
  // the new rules, and the read last, so that it sees them.
  EXPECT_EQ(run.firewall.calls, (std::vector<std::string>{"remove Orvanto", "add Orvanto TCP 21114-21119",
                                                          "add Orvanto UDP 21116", "read Orvanto"}));
  // The unrelated rule comes first because it survived the removal; the two new ones follow in the
  // order they were added.
  EXPECT_EQ(run.firewall.rules, (std::vector<FirewallRule>{others, ServerFirewallRules()[0], ServerFirewallRules()[1]}));
  // Written out in full, because the comparison above would agree with whatever
  // ServerFirewallRules returns.
  EXPECT_EQ(ServerFirewallRules()[1],
            (FirewallRule{"Orvanto UDP 21116", "Orvanto", FirewallRule::Protocol::kUdp, "21116"}));
  const std::string out = run.console.out();
  const size_t step = out.find("配置防火墙");
  ASSERT_NE(step, std::string::npos) << out;
  EXPECT_LT(out.find("保存安装信息 完成"), step);
  EXPECT_NE(out.find("已在防火墙中放行: Orvanto TCP 21114-21119\n已在防火墙中放行: Orvanto UDP 21116\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("配置防火墙 完成"), std::string::npos) << out;
}

// Asked for, the rules failing fail the run, after everything else is in
// place; a firewall that takes a rule without keeping it is a failure too.
TEST(FirewallStepTest, AFailureFailsTheStepAndTheRunWithEverythingElseInPlace) {
  // The cases follow OpenServerPorts from top to bottom: removing the group, adding a rule,
  // reading the group back, comparing. Each message is the step's own text with the firewall's
  // error after it, except the last, where no call failed.
  struct Case {
    std::function<void(FakeFirewall&)> arrange;
    std::string message;
  } cases[] = {
      {[](FakeFirewall& f) { f.remove_error = Error("INetFwRules::Remove: E_NOTIMPL"); },
       "无法删除防火墙规则组 Orvanto: INetFwRules::Remove: E_NOTIMPL"},
      {[](FakeFirewall& f) { f.add_error = Error("INetFwRules::Add: 拒绝访问。"); },
       "无法添加防火墙规则 Orvanto TCP 21114-21119: INetFwRules::Add: 拒绝访问。"},
      {[](FakeFirewall& f) { f.read_error = Error("get__NewEnum: E_NOTIMPL"); },
       "无法读取防火墙规则组 Orvanto: get__NewEnum: E_NOTIMPL"},
      {[](FakeFirewall& f) { f.drops_adds = true; }, "防火墙没有保存规则 Orvanto TCP 21114-21119"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Installing run;
    run.session.options.firewall = true;
    c.arrange(run.firewall);
    const Status failed = FailureOf(Install(run.session));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), c.message);
    EXPECT_TRUE(run.Entry());
    EXPECT_TRUE(run.files.Exists(kRecord));
    EXPECT_TRUE(run.files.Exists("C:\\orvanto\\hbbs.exe"));
    EXPECT_NE(run.console.out().find("配置防火墙 失败"), std::string::npos);
    // In the last two cases the adds themselves reported no error, yet nothing may be announced:
    // the lines are printed only after the read-back finds the rule.
    EXPECT_EQ(run.console.out().find("已在防火墙中放行"), std::string::npos);
  }
}

TEST(FirewallStepTest, WithoutTheSwitchTheFirewallIsNotTouched) {
  Installing run;
  ASSERT_FALSE(FailureOf(Install(run.session)));
  // Not even the removal runs, so rules that an earlier installation opened stay as they are when
  // the switch is left out.
  EXPECT_TRUE(run.firewall.calls.empty());
  EXPECT_EQ(run.console.out().find("配置防火墙"), std::string::npos);
}

// An installation in place, registered, with the service the control
// program registers and the firewall rules; the uninstall's answer fed.
struct Installed : FakeRun {
  // With debug on, the terminal also shows the lines that tell of later failures and of a service
  // left alone; the tests that look for those ask for it.
  explicit Installed(bool debug = false) : FakeRun(debug) {
    // UserDesktop falls back to this profile, which makes kShortcut and kRecord the paths the
    // removal looks at.
    system.env["USERPROFILE"] = "C:\\Users\\admin";
    (void)files.MakeAdminOnlyDirectory("C:\\orvanto");
    files.AddFile("C:\\orvanto\\hbbs.exe");
    files.AddFile(kShortcut);
    files.AddFile(kRecord);
    // A bystander, like the other registry key and the Remote Desktop rule below: the uninstall
    // must leave all three.
    files.AddFile("C:\\Users\\admin\\Desktop\\notes.txt");
    files.AddFile(kKept, "the kept copy");
    (void)registry.ReplaceKey(kEntryKey, {StringValue("DisplayName", "Orvanto 服务端")});
    (void)registry.ReplaceKey("SOFTWARE\\Other", {});
    firewall.rules = ServerFirewallRules();
    firewall.rules.push_back({"Remote Desktop", "Remote Desktop", FirewallRule::Protocol::kTcp, "3389"});
    // The folder is spelled with a capital here and without one where it is made, so the service
    // counts as ours only if the paths are compared without regard to case.
    services.services["Orvanto"] = {"\"C:\\Orvanto\\hbbs.exe\" --service", false};
    console.FeedInput("y\n");
  }
  // The fake registry files its keys under lower-cased names, hence the second spelling of
  // kEntryKey.
  bool EntryThere() { return registry.keys.count(AsciiLowerKey()) > 0; }
  static std::string AsciiLowerKey() {
    return "software\\microsoft\\windows\\currentversion\\uninstall\\orvanto";
  }
};

TEST(FootprintTest, TheUninstallRemovesEveryItemAndLeavesTheRest) {
  Installed run;
  ASSERT_FALSE(FailureOf(UninstallInteractive(run.session)));
  EXPECT_FALSE(run.files.Exists("C:\\orvanto"));
  EXPECT_FALSE(run.files.Exists(kShortcut));
  EXPECT_FALSE(run.files.Exists(kRecord));
  EXPECT_FALSE(run.EntryThere());
  EXPECT_TRUE(run.registry.keys.count("software\\other"));
  // The one left is the Remote Desktop rule, which belongs to another group.
  EXPECT_EQ(run.firewall.rules.size(), 1u);
  EXPECT_TRUE(run.services.services.empty());
  // The uninstall runs from the kept copy, which stays beside the logs.
  EXPECT_EQ(run.files.Contents(kKept), "the kept copy");
  EXPECT_TRUE(run.files.Exists("C:\\Users\\admin\\Desktop\\notes.txt"));
}

// Backwards from the last made, the service first: a failure does not keep
// the items after it from going, and the first is the one reported.
TEST(FootprintTest, OneFailureDoesNotStopTheRest) {
  // Debug is needed because only the first failure is returned; the firewall's, coming second, is
  // seen nowhere but in a debug line.
  Installed run(true);
  run.services.delete_error = Error("DeleteService: 拒绝访问。");
  run.firewall.remove_error = Error("INetFwRules::Remove: E_NOTIMPL");
  const Status failed = FailureOf(UninstallInteractive(run.session));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "DeleteService: 拒绝访问。");
  EXPECT_NE(MaskDebugTimes(run.console.out())
                .find(DebugLine("无法清理防火墙规则: 无法删除防火墙规则组 Orvanto: INetFwRules::Remove: E_NOTIMPL")),
            std::string::npos)
      << run.console.out();
  // The failures came from the service and the firewall, not from the directory, so the walk's
  // second pass still runs and takes the record and the entry.
  EXPECT_FALSE(run.files.Exists("C:\\orvanto"));
  EXPECT_FALSE(run.files.Exists(kRecord));
  EXPECT_FALSE(run.EntryThere());
  EXPECT_EQ(run.console.out().find("卸载完成"), std::string::npos);
}

// A directory that stays keeps what describes it: the desktop files, and the
// entry through which the uninstall can be run again. What stands on its own
// still goes.
TEST(FootprintTest, AnInstallDirectoryThatStaysKeepsWhatDescribesIt) {
  Installed run;
  // The locked file makes the removal of the directory fail, and RemoveFootprint then returns
  // before its second pass, the one that would take the shortcut, the record and the entry.
  run.files.Lock("C:\\orvanto\\hbbs.exe");
  const Status failed = FailureOf(UninstallInteractive(run.session));
  ASSERT_TRUE(failed);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // system's reason open.
  EXPECT_EQ(failed->message().rfind("remove C:\\orvanto\\hbbs.exe: ", 0), 0u) << failed->message();
  EXPECT_TRUE(run.files.Exists(kShortcut));
  EXPECT_TRUE(run.files.Exists(kRecord));
  EXPECT_TRUE(run.EntryThere());
  // Service and rules come before the directory in the backward walk, so they are gone by the time
  // it fails.
  EXPECT_TRUE(run.services.services.empty());
  EXPECT_EQ(run.firewall.rules.size(), 1u);
}

// Only a service that runs a program of the install directory is ours.
TEST(FootprintTest, TheServiceGoesOnlyWhenItRunsOurProgram) {
  // The program is the command line's first word, and it must start with the directory plus a
  // backslash. Unquoted, "C:\orvanto\sub dir\x.exe -a" splits at the space, but "C:\orvanto\sub"
  // still lies inside. "C:\orvanto-old\hbbs.exe" lacks the backslash after the name, and
  // "C:\orvanto" alone is the directory, not a program in it.
  struct Case {
    std::string command_line;
    bool ours;
  } cases[] = {
      {"\"C:\\orvanto\\hbbs.exe\" --service", true},
      {"C:\\ORVANTO\\control.exe", true},
      {"C:\\orvanto\\sub dir\\x.exe -a", true},
      {"\"C:\\orvanto-old\\hbbs.exe\"", false},
      {"\"D:\\servers\\orvanto\\hbbs.exe\"", false},
      {"C:\\orvanto", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    Installed run(true);
    run.services.services["Orvanto"] = {c.command_line, true};
    ASSERT_FALSE(FailureOf(UninstallInteractive(run.session)));
    EXPECT_EQ(run.services.services.empty(), c.ours);
    // The fake notes deletions but not queries, so a service that was looked at and kept leaves
    // the list empty.
    EXPECT_EQ(run.services.calls, c.ours ? std::vector<std::string>{"delete Orvanto"} : std::vector<std::string>{});
    const bool said = MaskDebugTimes(run.console.out()).find(DebugLine(
                          "服务 Orvanto 运行的程序不在安装目录中，保留该服务: " + c.command_line)) != std::string::npos;
    EXPECT_EQ(said, !c.ours);
  }
  // With no service registered, the query succeeds with nothing in it; that is no error, and no
  // deletion is tried.
  Installed none;
  none.services.services.clear();
  ASSERT_FALSE(FailureOf(UninstallInteractive(none.session)));
  EXPECT_TRUE(none.services.calls.empty());
}

}  // namespace
}  // namespace orvanto

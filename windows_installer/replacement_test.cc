// A reinstallation gives the old installation back when it fails or is cut
// short, and lets it go only once the new one is in place.
#include "windows_installer/replacement.h"

#include <gtest/gtest.h>

#include "platform/testing/zip_builder.h"
#include "windows_installer/entry.h"
#include "windows_installer/install_sequence.h"
#include "windows_installer/testing/fake_run.h"
#include "windows_installer/uninstall.h"

namespace orvanto {
namespace {

constexpr char kShortcut[] = "C:\\Users\\admin\\Desktop\\Orvanto控制台.lnk";
constexpr char kRecord[] = "C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt";
constexpr char kEntryKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvanto";
constexpr char kReplacementKey[] = "SOFTWARE\\Orvanto\\Replacement";
constexpr char kPackageUrl[] = "http://default.invalid/p.zip";
const std::string kPutBack = "\033[93m重装未完成，已恢复原有安装\033[0m\n";

// A working installation, registered, with its service and rules; the next
// installation goes to its end unless a test breaks it.
struct Reinstalling : FakeRun {
  Reinstalling() {
    ArrangeInstallation(*this);
    (void)files.MakeAdminOnlyDirectory("C:\\orvanto");
    files.AddFile("C:\\orvanto\\hbbs.exe", "old server");
    files.AddFile("C:\\orvanto\\id_ed25519.pub", "OLD KEY=\n");
    files.AddFile("C:\\orvanto\\api\\conf\\config.yaml", "host: 203.0.113.9\n");
    files.AddFile(kShortcut, "old shortcut");
    files.AddFile(kRecord, "old record");
    (void)registry.ReplaceKey(kEntryKey, {StringValue("DisplayVersion", "1.9.0")});
    firewall.rules = {{"Orvanto UDP 21116", "Orvanto", FirewallRule::Protocol::kUdp, "21116"}};
    services.services["Orvanto"] = {"C:\\orvanto\\hbbs.exe", true};
    // The key the new ID server writes.
    processes.on_start = [this] { files.AddFile("C:\\orvanto\\id_ed25519.pub", "NEW KEY=\n"); };
  }
  // The reinstallation's question and the usage terms answered.
  Status ReinstallAnswered() {
    console.FeedInput("y\ny\n");
    return FailureOf(Reinstall(session));
  }
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files_now;
    for (const std::string& path : files.Paths())
      if (path.rfind("C:\\orvanto", 0) == 0 || path.rfind("C:\\Users\\admin\\Desktop\\", 0) == 0)
        files_now[path] = files.Contents(path);
    return files_now;
  }
  bool Recorded() { return registry.ReadKey(kReplacementKey).value().has_value(); }
};

// Whatever the new installation fails at, the old one is back as it was,
// its key unchanged, its service running again, and a yellow line says so.
TEST(ReplacementTest, AReinstallationThatFailsGivesTheOldInstallationBack) {
  struct Case {
    std::string name;
    std::function<void(Reinstalling&)> arrange;
  } cases[] = {
      {"no node answers", [](Reinstalling& run) { run.http.Reply(kPackageUrl, {.status = 500}); }},
      {"the package cannot be unpacked",
       [](Reinstalling& run) {
         run.http.Reply(kPackageUrl, {.body = BuildTestZip({{.name = "api/conf/config.yaml", .content = "x"}})});
         run.files.FailMakeDir("C:\\orvanto\\api");
       }},
      // The last step: the new shortcut and key are there by then.
      {"the record cannot be saved",
       [](Reinstalling& run) { run.files.FailWritesAfter(std::string(kRecord) + ".orvanto-new", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reinstalling run;
    c.arrange(run);
    const auto before = run.Snapshot();
    run.services.services["Orvanto"].running = true;
    const Status failed = run.ReinstallAnswered();
    ASSERT_TRUE(failed);
    EXPECT_EQ(run.Snapshot(), before);
    EXPECT_FALSE(run.files.Exists("C:\\orvanto.previous"));
    EXPECT_FALSE(run.Recorded());
    EXPECT_EQ(run.registry.ReadKey(kEntryKey).value(),
              std::optional<std::vector<RegistryValue>>({StringValue("DisplayVersion", "1.9.0")}));
    EXPECT_EQ(run.firewall.rules.size(), 1u);
    EXPECT_EQ(run.services.calls, std::vector<std::string>{"start Orvanto"});
    EXPECT_TRUE(run.console.out().ends_with(kPutBack)) << run.console.out();
  }
}

TEST(ReplacementTest, TheServiceIsStartedAgainOnlyWhenItRan) {
  Reinstalling run;
  run.http.Reply(kPackageUrl, {.status = 500});
  run.services.services["Orvanto"].running = false;
  ASSERT_TRUE(run.ReinstallAnswered());
  EXPECT_TRUE(run.services.calls.empty());
}

// Complete, the new installation stays and the old one goes, with what of
// its footprint was kept until the end; a folder of the set-aside name that
// no run recorded is not ours and stays.
TEST(ReplacementTest, ACompletedReinstallationLetsTheOldOneGo) {
  Reinstalling run;
  run.files.AddFile("C:\\orvanto.previous\\planted.txt", "someone's");
  ASSERT_FALSE(run.ReinstallAnswered());
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\id_ed25519.pub"), "NEW KEY=\n");
  EXPECT_FALSE(run.files.Exists("C:\\orvanto.previous-2"));
  EXPECT_EQ(run.files.Contents("C:\\orvanto.previous\\planted.txt"), "someone's");
  EXPECT_FALSE(run.files.Exists(std::string(kShortcut) + ".previous"));
  EXPECT_FALSE(run.files.Exists(std::string(kRecord) + ".previous"));
  EXPECT_NE(run.files.Contents(kRecord), "old record");
  EXPECT_FALSE(run.Recorded());
  EXPECT_TRUE(run.services.services.empty());
  EXPECT_TRUE(run.firewall.rules.empty());
  EXPECT_EQ(run.console.out().find("重装未完成"), std::string::npos);
}

// With -firewall the new installation's rules replace the old; a failure of
// that step comes after the new installation is in place, which stays.
TEST(ReplacementTest, AFirewallFailureAfterTheNewInstallationKeepsIt) {
  Reinstalling run;
  run.session.options.firewall = true;
  run.firewall.drops_adds = true;
  const Status failed = run.ReinstallAnswered();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "防火墙没有保存规则 Orvanto TCP 21114-21119");
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\id_ed25519.pub"), "NEW KEY=\n");
  EXPECT_FALSE(run.files.Exists("C:\\orvanto.previous"));
  EXPECT_FALSE(run.Recorded());
  EXPECT_EQ(run.console.out().find("重装未完成"), std::string::npos);
}

// A package file that cannot be opened stops the reinstallation before
// anything is stopped or moved.
TEST(ReplacementTest, ANamedPackageIsOpenedBeforeAnythingIsSetAside) {
  Reinstalling run;
  run.session.options.package = "D:\\typo.zip";
  const auto before = run.Snapshot();
  const Status failed = run.ReinstallAnswered();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message().rfind("无法打开安装包 D:\\typo.zip: ", 0), 0u) << failed->message();
  EXPECT_EQ(run.Snapshot(), before);
  EXPECT_EQ(run.console.out().find("正在卸载"), std::string::npos);
  EXPECT_FALSE(run.Recorded());
}

// Cut short after the old installation was set aside and part of the new
// one unpacked: the next run, whatever it does, first puts the old one back.
TEST(ReplacementTest, TheNextRunPutsBackWhatAnInterruptedOneSetAside) {
  Reinstalling run;
  const auto before = run.Snapshot();
  Result<SetAside> aside = SetAsideInstallation(run.session, "C:\\orvanto", true);
  ASSERT_TRUE(aside);
  EXPECT_EQ(aside->entries, (std::vector<SetAsideEntry>{{"C:\\orvanto", "C:\\orvanto.previous"},
                                                        {kShortcut, std::string(kShortcut) + ".previous"},
                                                        {kRecord, std::string(kRecord) + ".previous"}}));
  (void)run.files.MakeAdminOnlyDirectory("C:\\orvanto");
  run.files.AddFile("C:\\orvanto\\hbbs.exe", "half a new server");
  ASSERT_TRUE(run.Recorded());

  size_t start = run.console.out().size();
  run.console.FeedInput("n\n");
  EXPECT_EQ(RunEntryPoint({"orvanto-installer.exe", "-uninstall"}, run.settings, run.session.host), 0);
  EXPECT_EQ(run.console.out().substr(start), kPutBack +
                                   "\033[93m确定要卸载 Orvanto 吗？此操作将删除所有相关文件、快捷方式和安装信息。 "
                                   "(y/n): \033[0m操作已取消\n");
  EXPECT_EQ(run.Snapshot(), before);
  EXPECT_FALSE(run.Recorded());
  EXPECT_EQ(run.services.calls, std::vector<std::string>{"start Orvanto"});

  // Said once: the run after finds nothing to put back.
  start = run.console.out().size();
  run.console.FeedInput("n\n");
  EXPECT_EQ(RunEntryPoint({"orvanto-installer.exe", "-uninstall"}, run.settings, run.session.host), 0);
  EXPECT_EQ(run.console.out().find("重装未完成", start), std::string::npos);
}

// Cut short between its record and its rename: nothing was moved, so
// nothing is put back or said, and the record goes.
TEST(ReplacementTest, ARecordOfNothingMovedIsForgottenQuietly) {
  Reinstalling run;
  const auto before = run.Snapshot();
  ASSERT_FALSE(run.registry.ReplaceKey(kReplacementKey, {StringValue("Original1", "C:\\orvanto"),
                                                         StringValue("Aside1", "C:\\orvanto.previous"),
                                                         DwordValue("ServiceWasRunning", 1)}));
  RecoverUnfinishedReplacement(run.session);
  EXPECT_FALSE(run.Recorded());
  EXPECT_EQ(run.Snapshot(), before);
  EXPECT_EQ(run.console.out(), "");
}

// What cannot be put back now stays recorded, for a later run to try again;
// nothing set aside is ever deleted on the way.
TEST(ReplacementTest, WhatCannotBePutBackStaysRecorded) {
  Reinstalling run;
  ASSERT_TRUE(SetAsideInstallation(run.session, "C:\\orvanto", false));
  run.files.AddFile("C:\\orvanto\\hbbs.exe", "a new server still running");
  run.files.Lock("C:\\orvanto\\hbbs.exe");
  RecoverUnfinishedReplacement(run.session);
  EXPECT_TRUE(run.Recorded());
  EXPECT_EQ(run.files.Contents("C:\\orvanto.previous\\hbbs.exe"), "old server");
  EXPECT_EQ(run.console.out().find("重装未完成"), std::string::npos);
}

}  // namespace
}  // namespace orvanto

namespace orvanto {
namespace {

// An installation with data of its own and a changed configuration,
// upgraded to a bundle that ships a default configuration.
struct Upgrading : Reinstalling {
  Upgrading() {
    files.AddFile("C:\\orvanto\\id_ed25519", "OLD PRIVATE");
    files.AddFile("C:\\orvanto\\db_v2.sqlite3", "the server's data");
    files.AddFile("C:\\orvanto\\logs\\hbbs.log", "its log");
    (void)registry.ReplaceKey("SOFTWARE\\Orvanto\\Installation",
                              {StringValue("ServerAddress", "203.0.113.9"), StringValue("NetworkMode", "cloud")});
    http.Reply(kPackageUrl, {.body = BuildTestZip({{.name = "hbbs.exe", .content = "new server"},
                                                   {.name = "api/conf/config.yaml", .content = "host: 192.168.1.66\n"},
                                                   {.name = "logs/readme.txt", .content = "new"}})});
    session.options.upgrade = true;
  }
  // The usage terms answered.
  Status UpgradeRun() {
    console.FeedInput("y\n");
    return FailureOf(Upgrade(session));
  }
};

TEST(UpgradeTest, TheServerKeepsItsKeyConfigurationAndData) {
  Upgrading run;
  ASSERT_FALSE(run.UpgradeRun());
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\hbbs.exe"), "new server");
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\id_ed25519.pub"), "OLD KEY=\n");
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\id_ed25519"), "OLD PRIVATE");
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\api\\conf\\config.yaml"), "host: 203.0.113.9\n");
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\db_v2.sqlite3"), "the server's data");
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\logs\\hbbs.log"), "its log");
  EXPECT_EQ(run.files.Contents("C:\\orvanto\\logs\\readme.txt"), "new");
  // The key is not made again: no ID server was started.
  for (const auto& call : run.processes.calls) EXPECT_NE(call.program, "C:\\orvanto\\hbbs.exe");
  const std::string record = run.files.Contents(kRecord);
  EXPECT_NE(record.find("公钥内容: OLD KEY="), std::string::npos) << record;
  EXPECT_NE(record.find("http://203.0.113.9:21114/_admin"), std::string::npos) << record;
  for (const char* gone : {"C:\\orvanto.previous", "C:\\orvanto.upgrade"}) EXPECT_FALSE(run.files.Exists(gone));
  EXPECT_FALSE(run.Recorded());
  // Recorded again as the installation was made.
  EXPECT_EQ(run.registry.ReadKey("SOFTWARE\\Orvanto\\Installation").value(),
            std::optional<std::vector<RegistryValue>>(
                {StringValue("ServerAddress", "203.0.113.9"), StringValue("NetworkMode", "cloud")}));
  EXPECT_EQ(run.services.calls, std::vector<std::string>{"start Orvanto"});
  const std::string out = run.console.out();
  EXPECT_NE(out.find("Orvanto 服务端升级完成，耗时 "), std::string::npos) << out;
  EXPECT_NE(out.find("保留原有服务器地址: 203.0.113.9"), std::string::npos) << out;
  EXPECT_EQ(out.find("检查运行进程"), std::string::npos) << out;
}

// Before the exchange the installation is only read: whatever fails, it is
// as it was, the unpacked bundle gone and the service running again.
TEST(UpgradeTest, AFailureBeforeTheExchangeLeavesTheInstallationAsItWas) {
  struct Case {
    std::string name;
    std::function<void(Upgrading&)> arrange;
    bool stopped;
  } cases[] = {
      {"no node answers", [](Upgrading& run) { run.http.Reply(kPackageUrl, {.status = 500}); }, false},
      {"the package cannot be unpacked", [](Upgrading& run) { run.files.FailMakeDir("C:\\orvanto.upgrade\\api"); },
       false},
      {"the data cannot be carried",
       [](Upgrading& run) { run.files.FailWritesAfter("C:\\orvanto.upgrade\\db_v2.sqlite3", 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upgrading run;
    c.arrange(run);
    const auto before = run.Snapshot();
    ASSERT_TRUE(run.UpgradeRun());
    EXPECT_EQ(run.Snapshot(), before);
    EXPECT_FALSE(run.files.Exists("C:\\orvanto.upgrade"));
    EXPECT_FALSE(run.Recorded());
    EXPECT_EQ(run.services.calls, c.stopped ? std::vector<std::string>{"start Orvanto"} : std::vector<std::string>{});
    EXPECT_EQ(run.console.out().find("重装未完成"), std::string::npos);
  }
}

// After the exchange, a failure puts the old installation back.
TEST(UpgradeTest, AFailureAfterTheExchangePutsTheOldInstallationBack) {
  Upgrading run;
  run.files.FailWritesAfter(std::string(kRecord) + ".orvanto-new", 0);
  const auto before = run.Snapshot();
  ASSERT_TRUE(run.UpgradeRun());
  EXPECT_EQ(run.Snapshot(), before);
  EXPECT_FALSE(run.Recorded());
  EXPECT_EQ(run.services.calls, std::vector<std::string>{"start Orvanto"});
  EXPECT_TRUE(run.console.out().ends_with(kPutBack)) << run.console.out();
}

// Without a recorded address the record file on the desktop names it; with
// neither, nothing is downloaded or changed.
TEST(UpgradeTest, TheAddressComesFromTheRecordOrTheUpgradeStops) {
  Upgrading from_file;
  from_file.registry.keys.clear();
  from_file.files.AddFile(kRecord, "  • WebUI地址: http://files.example.invalid:21114/_admin\r\n");
  ASSERT_FALSE(from_file.UpgradeRun());
  EXPECT_NE(from_file.files.Contents(kRecord).find("http://files.example.invalid:21114/_admin"), std::string::npos);

  Upgrading neither;
  neither.registry.keys.clear();
  const auto before = neither.Snapshot();
  const Status failed = neither.UpgradeRun();
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->message().find("请使用 --reinstall 重新安装"), std::string::npos) << failed->message();
  EXPECT_EQ(neither.Snapshot(), before);
  for (const auto& sent : neither.http.sent()) EXPECT_NE(sent.request.url, kPackageUrl);

  Upgrading nothing;
  ASSERT_FALSE(nothing.files.RemoveTree("C:\\orvanto"));
  const Status none = nothing.UpgradeRun();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message(), "未找到已安装的 Orvanto（C:\\orvanto\\hbbs.exe），请直接安装");
}

}  // namespace
}  // namespace orvanto

/*
 * Drives the interactive uninstall and the reinstallation on fakes, from the administrator's
 * answer to the files left on the machine. The tests pin the order of the steps: the rights, the
 * question, for a reinstallation the version gate, and only then the removal, which in an
 * uninstall takes the install directory before the desktop files. Failure cases therefore check
 * both the error and what was left untouched after it. The expected texts are shared constants, so
 * a reworded line is changed in one place for several tests.
 */
#include "windows_installer/uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/command_line.h"
#include "windows_installer/install_sequence.h"
#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

// The same lines are expected with an installation and without one: they announce each attempt,
// not its success.
const std::string kStopLines =
    "\033[93m正在卸载 Orvanto...\033[0m\n停止服务: Orvanto\n停止进程: hbbr.exe\n停止进程: hbbs.exe\n"
    "停止进程: apiserver.exe\n停止进程: control.exe\n停止进程: orvanto-ctl-web.exe\n";
const std::string kRule = "\033[96m" + std::string(79, '=') + "\033[0m\n";
// These strings are initialised from top to bottom, so kRule has to stay above the ones built from
// it. The desktop path shown follows from the USERPROFILE that the tests set.
const std::string kDoneLines = "\n" + kRule + "\033[92mOrvanto 卸载完成！\033[0m\n" + kRule +
                               "相关进程已停止，安装目录、桌面快捷方式和安装信息已清理。\n"
                               "已清理的桌面: C:\\Users\\admin\\Desktop\n" + kRule;
// None of the desktop files was on the running account's desktop.
const std::string kNoneOnTheDesktop =
    "\n" + kRule + "\033[92mOrvanto 卸载完成！\033[0m\n" + kRule + "相关进程已停止，安装目录已清理。\n" +
    "\033[93m桌面 C:\\Users\\admin\\Desktop 上没有找到快捷方式和安装信息；它们可能在安装时所用账户的桌面上，请在那里删除"
    "\033[0m\n" + kRule;
const std::string kUninstallQuestion =
    "\033[93m确定要卸载 Orvanto 吗？此操作将删除所有相关文件、快捷方式和安装信息。 (y/n): \033[0m";

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop is found through this variable; without it the flow cannot reach the shortcut
    // and the record.
    run.system.env["USERPROFILE"] = "C:\\Users\\admin";
    run.files.AddFile("C:\\orvanto\\hbbs.exe");
    run.files.AddFile("C:\\orvanto\\api\\conf\\config.yaml");
    run.files.AddFile("C:\\Users\\admin\\Desktop\\Orvanto控制台.lnk");
    run.files.AddFile("C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt");
    // What a save of the record cut short leaves beside it.
    run.files.AddFile("C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt.orvanto-new");
    // The user's own file, which a removal has to leave in place.
    run.files.AddFile("C:\\Users\\admin\\Desktop\\notes.txt");
    run.OpenTelemetry("uninstall");
  }
  FakeRun run;
};

TEST_F(UninstallTest, ConfirmedRemovalRemovesEverythingOurs) {
  run.console.FeedInput("yes\n");
  const Result<Ending> ended = UninstallInteractive(run.session);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, Ending::kRemoved);
  EXPECT_EQ(run.console.out(), kUninstallQuestion + kStopLines + kDoneLines);
  // Paths lists folders as well as files, so this one comparison shows that C:\orvanto is gone and
  // that the desktop stays with the user's own file.
  EXPECT_EQ(run.files.Paths(), (std::set<std::string>{"C:\\Users", "C:\\Users\\admin", "C:\\Users\\admin\\Desktop",
                                                       "C:\\Users\\admin\\Desktop\\notes.txt"}));
  std::vector<std::string> commands;
  for (const auto& call : run.processes.calls) commands.push_back(BuildCommandLine(call.program, call.args));
  EXPECT_EQ(commands, (std::vector<std::string>{"cmd /C mode con: cols=120 lines=30", "sc stop Orvanto",
                                                "taskkill /F /IM hbbr.exe", "taskkill /F /IM hbbs.exe",
                                                "taskkill /F /IM apiserver.exe", "taskkill /F /IM control.exe",
                                                "taskkill /F /IM orvanto-ctl-web.exe"}));
  EXPECT_TRUE(run.http.sent().empty());  // the end of the run reports
}

TEST_F(UninstallTest, NothingInstalledStillCompletes) {
  // The fixture's run holds an installation, so a bare one is used here. When none of the desktop
  // files is found, the closing text no longer says they were cleaned up but points in yellow to
  // the installing account's desktop.
  FakeRun empty;
  empty.system.env["USERPROFILE"] = "C:\\Users\\admin";
  empty.console.FeedInput("Y\n");
  ASSERT_FALSE(FailureOf(UninstallInteractive(empty.session)));
  EXPECT_EQ(empty.console.out(), kUninstallQuestion + kStopLines + kNoneOnTheDesktop);
}

TEST_F(UninstallTest, DeclinedRemovesNothing) {
  // "Yes" counts as no because only the all-lower and all-upper spellings are accepted, and so
  // does a bare Enter. A refusal is an ending of the flow, not an error, so `ended` holds a value.
  for (const char* answer : {"Yes\n", "n\n", "\n"}) {
    FakeRun fresh;
    fresh.files.AddFile("C:\\orvanto\\hbbs.exe");
    fresh.console.FeedInput(answer);
    const Result<Ending> ended = UninstallInteractive(fresh.session);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, Ending::kDeclined);
    EXPECT_EQ(fresh.console.out(), kUninstallQuestion + "操作已取消\n");
    EXPECT_TRUE(fresh.files.Exists("C:\\orvanto\\hbbs.exe"));
  }
}

TEST_F(UninstallTest, FailuresComeBackUnchanged) {
  run.system.admin = false;
  Status status = FailureOf(UninstallInteractive(run.session));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "此程序需要以管理员身份运行");
  // Nothing was printed, so the rights are checked before the question is shown.
  EXPECT_EQ(run.console.out(), "");

  run.system.admin = true;
  status = FailureOf(UninstallInteractive(run.session));  // input ends at the question
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "EOF");
}

TEST_F(UninstallTest, AHeldFileKeepsTheDesktopFiles) {
  run.files.Lock("C:\\orvanto\\hbbs.exe");
  run.console.FeedInput("y\n");
  const Status status = FailureOf(UninstallInteractive(run.session));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message().rfind("remove C:\\orvanto\\hbbs.exe: ", 0), 0u) << status->message();
  EXPECT_TRUE(run.files.Exists("C:\\Users\\admin\\Desktop\\Orvanto控制台.lnk"));
  EXPECT_TRUE(run.files.Exists("C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt"));
  // The install directory goes first and its failure ends the removal, so the shortcut and the
  // record stay and no closing lines are printed.
  EXPECT_EQ(run.console.out(), kUninstallQuestion + kStopLines);
}

// The install directory goes by its trust, with the same lines each way:
// the administrators' own where it is; another's set aside first, so that
// nothing inside is walked where others can reach; a link as the link.
TEST(UninstallDirectoryTest, TheInstallDirectoryGoesByItsTrust) {
  const std::string aside = "C:\\orvanto.removing-4242-1";
  // `removed` is the full list of deletions in order, contents before their folder. "another's" is
  // deleted only under the aside name, because it was renamed first. For the junction the one
  // entry is the link itself, so nothing under D:\data was deleted.
  struct Case {
    std::string name;
    std::function<void(FakeFileSystem&)> arrange;
    std::vector<std::string> removed;
  } cases[] = {
      {"ours",
       [](FakeFileSystem& fs) {
         fs.AddFile("C:\\orvanto\\hbbs.exe");
         // This security makes the directory the administrators' own; the next case has the same
         // file and leaves the security out.
         fs.SetDirectorySecurity("C:\\orvanto", AdminOnlySecurity());
       },
       {"C:\\orvanto\\hbbs.exe", "C:\\orvanto"}},
      {"another's", [](FakeFileSystem& fs) { fs.AddFile("C:\\orvanto\\hbbs.exe"); },
       {aside + "\\hbbs.exe", aside}},
      {"a junction",
       [](FakeFileSystem& fs) {
         fs.AddFile("D:\\data\\hbbs.exe");
         fs.AddLink("C:\\orvanto", "D:\\data");
       },
       {"C:\\orvanto"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun run;
    run.system.env["USERPROFILE"] = "C:\\Users\\admin";
    run.files.AddDir("C:\\Users\\admin\\Desktop");
    c.arrange(run.files);
    run.console.FeedInput("y\n");
    ASSERT_FALSE(FailureOf(UninstallInteractive(run.session)));
    EXPECT_EQ(run.console.out(), kUninstallQuestion + kStopLines + kNoneOnTheDesktop);
    EXPECT_EQ(run.files.removed(), c.removed);
    EXPECT_FALSE(run.files.Exists("C:\\orvanto"));
    EXPECT_FALSE(run.files.Exists(aside));
    // Without the link neither path exists and both sides are false; with it, the target's file
    // must be there whenever its folder is.
    EXPECT_EQ(run.files.Exists("D:\\data\\hbbs.exe"), run.files.Exists("D:\\data"));
  }
}

TEST_F(UninstallTest, NoDesktopAfterTheDirectoryIsGone) {
  // The desktop path is needed only after the install directory has been removed, so the missing
  // variable does not hold that part back: the flow fails with C:\orvanto already gone.
  run.system.env.erase("USERPROFILE");
  run.console.FeedInput("y\n");
  const Status status = FailureOf(UninstallInteractive(run.session));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "无法获取用户桌面路径");
  EXPECT_FALSE(run.files.Exists("C:\\orvanto"));
}

// A folder named like one of our files is left with its contents; every
// other file of ours still goes, and the first folder met is reported: they
// go in the reverse order of their making, the record before the shortcut.
TEST_F(UninstallTest, DesktopFoldersNamedLikeOurFilesStayAndTheRestGoes) {
  const std::string desktop = "C:\\Users\\admin\\Desktop\\";
  const std::string shortcut = desktop + "Orvanto控制台.lnk", record = desktop + "Orvanto安装信息.txt";
  const std::string pending = record + ".orvanto-new";
  struct Case {
    std::vector<std::string> folders;
    std::string reported;
  } cases[] = {
      {{shortcut}, shortcut},
      {{record}, record},
      {{shortcut, record}, record},
      {{pending}, pending},
  };
  for (const Case& c : cases) {
    FakeRun folder;
    folder.system.env["USERPROFILE"] = "C:\\Users\\admin";
    for (const std::string& path : {shortcut, record, pending})
      if (std::find(c.folders.begin(), c.folders.end(), path) == c.folders.end()) folder.files.AddFile(path);
    // Adding a file beneath a path makes the path itself a folder, and the file's contents show
    // later that the folder was not emptied.
    for (const std::string& path : c.folders) folder.files.AddFile(path + "\\mine.docx", "keep me");
    folder.console.FeedInput("y\n");
    const Status status = FailureOf(UninstallInteractive(folder.session));
    ASSERT_TRUE(status) << c.reported;
    EXPECT_EQ(status->message(), "remove " + c.reported + ": 这是一个目录，不是文件");
    for (const std::string& path : {shortcut, record, pending}) {
      const bool kept = std::find(c.folders.begin(), c.folders.end(), path) != c.folders.end();
      EXPECT_EQ(folder.files.Exists(path), kept) << c.reported << ": " << path;
      if (kept) {
        EXPECT_EQ(folder.files.Contents(path + "\\mine.docx"), "keep me");
      }
    }
    EXPECT_EQ(folder.console.out(), kUninstallQuestion + kStopLines) << c.reported;
  }
}

TEST_F(UninstallTest, ReinstallDeclinedOrFailingRemoval) {
  run.console.FeedInput("n\n");
  const Result<Ending> declined = Reinstall(run.session);
  ASSERT_TRUE(declined);
  EXPECT_EQ(*declined, Ending::kDeclinedUnreported);
  EXPECT_EQ(run.console.out(),
            "\033[93m确定要重装 Orvanto 吗？此操作会清空所有配置、密钥、服务端文件、快捷方式和安装信息。 (y/n): \033[0m"
            "操作已取消\n");
  EXPECT_TRUE(run.http.sent().empty());

  // A program still holding a file keeps the directory from being set
  // aside: nothing is moved, and the reinstallation stops there.
  run.files.Lock("C:\\orvanto\\hbbs.exe");
  run.console.FeedInput("y\n");
  const std::set<std::string> before = run.files.Paths();
  const Status status = FailureOf(Reinstall(run.session));
  ASSERT_TRUE(status);
  // The directory is renamed as a whole, so one held file inside it makes the rename fail before
  // anything has moved. The message puts the reinstallation's prefix before the rename's error,
  // which stays available as the cause. No version reply is scripted on this run, and that does
  // not stop the flow.
  EXPECT_EQ(status->message(), "重装前卸载失败: rename C:\\orvanto C:\\orvanto.previous: 拒绝访问。");
  ASSERT_NE(status->cause(), nullptr);
  EXPECT_EQ(run.files.Paths(), before);
  EXPECT_FALSE(run.registry.ReadKey("SOFTWARE\\Orvanto\\Replacement").value());
}

const std::string kReinstallQuestion =
    "\033[93m确定要重装 Orvanto 吗？此操作会清空所有配置、密钥、服务端文件、快捷方式和安装信息。 (y/n): \033[0m";
constexpr char kVersionUrl[] = "https://api.orvanto.invalid/api/version";

// An installation in place on a machine where the next one goes to its end.
struct ReinstallRun : FakeRun {
  // stale.txt is no part of a new installation, and "old record" is not what one writes, so a test
  // can tell replaced files from leftovers.
  ReinstallRun() {
    ArrangeInstallation(*this);
    files.AddFile("C:\\orvanto\\hbbs.exe");
    files.AddFile("C:\\orvanto\\stale.txt");
    files.AddFile("C:\\Users\\admin\\Desktop\\Orvanto控制台.lnk");
    files.AddFile("C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt", "old record");
    OpenTelemetry("reinstall");
  }
  // Each comparison adds 0 or 1, so requests to other addresses do not count.
  size_t VersionRequests() const {
    size_t n = 0;
    for (const auto& sent : http.sent()) n += sent.request.url == kVersionUrl;
    return n;
  }
};

// The gate is asked once, after the question and before anything is
// removed; an outdated installer leaves the working installation alone.
TEST(ReinstallTest, AnOutdatedInstallerRemovesNothing) {
  ReinstallRun run;
  // Versions are compared part by part as numbers, a missing part counting as 0, so 9.0 is newer
  // as long as the installer's own first part is below 9. A build at 9.0 or later would pass the
  // gate and fail this test.
  run.http.Reply(kVersionUrl, {.body = R"({"orvanto_windows_version":"9.0"})"});
  run.console.FeedInput("y\n");
  const std::set<std::string> before = run.files.Paths();
  const Status status = FailureOf(Reinstall(run.session));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "当前版本不是最新版本");
  // The gate's error comes back as it is, without the prefix and cause that a failed set-aside
  // gets.
  EXPECT_EQ(status->cause(), nullptr);
  EXPECT_EQ(run.files.Paths(), before);
  EXPECT_TRUE(run.files.removed().empty());
  EXPECT_EQ(run.VersionRequests(), 1u);
  // Only the console set-up ran: no service stopped, no program ended.
  for (const auto& call : run.processes.calls) EXPECT_EQ(call.program, "cmd");
  const std::string out = run.console.out();
  EXPECT_EQ(out.rfind(kReinstallQuestion + "\n\033[36m→\033[0m \033[1m检查版本\033[0m\n", 0), 0u) << out;
  EXPECT_NE(out.find("检查版本 失败: 当前版本不是最新版本"), std::string::npos) << out;
  EXPECT_EQ(out.find("正在卸载"), std::string::npos) << out;
}

TEST(ReinstallTest, ACurrentInstallerPassesTheGateOnceThenRemovesAndInstalls) {
  ReinstallRun run;
  // The gate lets an equal or newer installer through, so this test needs a build version that is
  // not below 2.0.0.
  run.http.Reply(kVersionUrl, {.body = R"({"orvanto_windows_version":"2.0.0"})"});
  // The first "y" confirms the reinstallation and the second accepts the terms of the new
  // installation; with only one, the input would end at the terms.
  run.console.FeedInput("y\ny\n");
  ASSERT_FALSE(FailureOf(Reinstall(run.session)));
  EXPECT_EQ(run.VersionRequests(), 1u);
  EXPECT_FALSE(run.files.Exists("C:\\orvanto\\stale.txt"));
  EXPECT_TRUE(run.files.Exists("C:\\orvanto\\id_ed25519.pub"));
  EXPECT_NE(run.files.Contents("C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt"), "old record");

  // The gate's lines come before the removal's, and once.
  const std::string out = run.console.out();
  const size_t gate = out.find("检查版本 完成");
  // The block is searched for as one string, so nothing else may be printed between the stop
  // lines, the closing lines and the notice that the new installation begins.
  const size_t removal = out.find(kStopLines + kDoneLines + "\n\033[92m卸载完成，准备开始重新安装...\033[0m\n");
  const size_t terms = out.find("安装前请阅读并确认协议");
  ASSERT_NE(gate, std::string::npos) << out;
  ASSERT_NE(removal, std::string::npos) << out;
  EXPECT_LT(gate, removal);
  EXPECT_LT(removal, terms);
  // Searching on from just past the first match shows that the installation that follows does not
  // print the gate's lines again.
  EXPECT_EQ(out.find("检查版本", gate + 1), std::string::npos) << out;
  EXPECT_NE(out.find("Orvanto 服务端部署完成"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvanto

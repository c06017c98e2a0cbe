/*
 * Drives the installer's host checks, shortcut creation and directory clean-up against FakeHost,
 * so a test can script what a tool prints and read back what was run, written or removed. A test
 * sets the fake up, calls one Installer method and compares exact texts, colour codes included. A
 * returned Status holds a value when the call failed, so EXPECT_FALSE on it means success. Where a
 * table reads recorded calls or console output, its loop makes a FakeHost of its own, so one case
 * cannot see what another left behind.
 */
#include "windows_installer/system_windows.h"

#include <gtest/gtest.h>

#include <regex>

#include "windows_installer/installer.h"
#include "windows_installer/testing/fake_host.h"

namespace orvanto {
namespace {

using Calls = std::vector<std::string>;

// No host is passed in: the installer works on the fake in place at the time. That is why a
// `fresh` FakeHost declared in a loop takes over from the fixture's `host`, and why the checks
// then read `fresh`.
Installer MakeInstaller(bool debug = false, bool force = false) {
  InstallOptions options;
  options.force = force;
  return NewInstaller(options, debug, NewNodeSelector(debug), {});
}

// "[DEBUG] <time> - message" with the time masked.
std::string MaskDebugTimes(std::string text) {
  return std::regex_replace(text, std::regex(R"(\[DEBUG\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - )"), "[DEBUG] T - ");
}

// Written in the masked form, so it can be compared only with text that went through
// MaskDebugTimes. The mask leaves the colour codes and line breaks alone, and they are compared
// exactly.
std::string DebugLine(const std::string& message) { return "\n\033[97m[DEBUG] T - " + message + "\033[0m\n"; }

// GoogleTest builds a new fixture for each test, so calls, files and output start empty every
// time.
class HostTest : public ::testing::Test {
 protected:
  FakeHost host;
};

TEST_F(HostTest, ConfigureConsoleSizesTheWindowAndPrintsNothing) {
  MakeInstaller().configureConsole();  // cmd is not scripted: its failure is ignored
  ASSERT_EQ(host.processes.calls.size(), 1u);
  EXPECT_EQ(host.processes.calls[0].program, "cmd");
  EXPECT_EQ(host.processes.calls[0].args, (Calls{"/C", "mode con: cols=120 lines=30"}));
  EXPECT_EQ(host.console.console_setups, 1);
  EXPECT_EQ(host.console.out(), "");
}

TEST_F(HostTest, RequireAdmin) {
  EXPECT_FALSE(MakeInstaller().requireAdmin());
  // The fake counts as an administrator until told otherwise, which is why the first call passes
  // without any set-up.
  host.system.admin = false;
  const Status refused = MakeInstaller().requireAdmin();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "此程序需要以管理员身份运行");
}

TEST_F(HostTest, UserDesktop) {
  // The profile path is tidied before "Desktop" is added: a trailing separator is not doubled, and
  // "C:/Users//a'b" gets backslashes and loses the repeated one. An empty profile gives the same
  // error as an unset one.
  struct Case {
    std::optional<std::string> profile;
    std::string want;  // empty: the error
  } cases[] = {
      {"C:\\Users\\admin", "C:\\Users\\admin\\Desktop"},
      {"C:\\Users\\admin\\", "C:\\Users\\admin\\Desktop"},
      {"C:/Users//a'b", "C:\\Users\\a'b\\Desktop"},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Erasing first makes the std::nullopt case truly unset; otherwise it would still see the
    // value of the case before it.
    host.system.env.erase("USERPROFILE");
    if (c.profile) host.system.env["USERPROFILE"] = *c.profile;
    Result<std::string> desktop = userDesktop();
    if (c.want.empty()) {
      ASSERT_FALSE(desktop);
      EXPECT_EQ(desktop.error().message(), "无法获取用户桌面路径");
    } else {
      ASSERT_TRUE(desktop);
      EXPECT_EQ(*desktop, c.want);
    }
  }
}

TEST_F(HostTest, UpdateProcessPath) {
  // The directory is appended after a ";" unless PATH already contains its text, whatever the
  // letter case: "C:\ORVANTO\bin" and "c:\orvanto-old" both count as containing it, so those
  // values stay as they are. With an empty or unset PATH the result begins with the separator.
  struct Case {
    std::optional<std::string> path;
    std::string want;
  } cases[] = {
      {"C:\\Windows", "C:\\Windows;C:\\orvanto"},
      {"C:\\Windows;C:\\ORVANTO\\bin", "C:\\Windows;C:\\ORVANTO\\bin"},
      {"c:\\orvanto-old", "c:\\orvanto-old"},
      {"", ";C:\\orvanto"},
      {std::nullopt, ";C:\\orvanto"},
  };
  for (const Case& c : cases) {
    host.system.env.erase("PATH");
    if (c.path) host.system.env["PATH"] = *c.path;
    ASSERT_FALSE(MakeInstaller().updateProcessPath());
    EXPECT_EQ(host.system.env["PATH"], c.want);
  }
  host.system.env["PATH"] = "C:\\Windows";
  // The value would need changing here, so the call has to reach the failing setter and pass its
  // error on.
  host.system.set_env_fails = true;
  EXPECT_TRUE(MakeInstaller().updateProcessPath());
}

TEST_F(HostTest, ShortcutScriptDoublesEverySingleQuote) {
  // Only the quote is changed: a'b becomes a''b. Backslashes stay single, since PowerShell does
  // not treat them as escapes inside single quotes.
  EXPECT_EQ(ShortcutScript("C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk", "C:\\orvanto\\control.exe", "C:\\orvanto"),
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\a''b\\Desktop\\Orvanto控制台.lnk');"
            "$s.TargetPath='C:\\orvanto\\control.exe';$s.WorkingDirectory='C:\\orvanto';$s.Save()");
  // Typographic quotes end a PowerShell string just the same.
  EXPECT_EQ(ShortcutScript("C:\\Users\\o\u2019b\u2018\u201a\u201b", "t", "w"),
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\o\u2019\u2019b\u2018\u2018"
            "\u201a\u201a\u201b\u201b');$s.TargetPath='t';$s.WorkingDirectory='w';$s.Save()");
}

TEST_F(HostTest, CreateDesktopShortcut) {
  host.system.env["USERPROFILE"] = "C:\\Users\\a'b";
  // Empty output with no error scripts a successful run. A program without an entry here fails as
  // not found, which the second half of the test relies on.
  host.processes.results["powershell"] = {"", std::nullopt};
  ASSERT_FALSE(MakeInstaller().createDesktopShortcut());
  ASSERT_EQ(host.processes.calls.size(), 1u);
  EXPECT_EQ(host.processes.calls[0].program, "powershell");
  EXPECT_EQ(host.processes.calls[0].args,
            (Calls{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                   ShortcutScript("C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk", "C:\\orvanto\\control.exe",
                                  "C:\\orvanto")}));

  // A missing powershell: silent, and still done; with -debug, one line.
  host.processes.results.clear();
  EXPECT_FALSE(MakeInstaller().createDesktopShortcut());
  EXPECT_EQ(host.console.out(), "");
  EXPECT_FALSE(MakeInstaller(true).createDesktopShortcut());
  // The console keeps its output across installers, so this also shows that the run without debug
  // added nothing before this line.
  EXPECT_EQ(MaskDebugTimes(host.console.out()),
            DebugLine("创建快捷方式失败: exec: \"powershell\": executable file not found in %PATH%"));

  host.system.env.erase("USERPROFILE");
  // Unlike a failed powershell, an unknown desktop is returned as an error, because there is no
  // path to put the shortcut at.
  const Status no_desktop = MakeInstaller().createDesktopShortcut();
  ASSERT_TRUE(no_desktop);
  EXPECT_EQ(no_desktop->message(), "无法获取用户桌面路径");
}

TEST_F(HostTest, RunningServersBlockTheInstallation) {
  // Letter case is ignored, so HBBS.EXE blocks. The product's other programs in the fourth case do
  // not. The std::nullopt case leaves tasklist unscripted, so it cannot be started, and the check
  // passes.
  struct Case {
    std::optional<CommandResult> tasklist;
    bool blocked;
  } cases[] = {
      {CommandResult{"Image Name   PID\nHBBS.EXE     42 Console\n", std::nullopt}, true},
      {CommandResult{"hbbr.exe 7\n", std::nullopt}, true},
      {CommandResult{"xhbbs.exes\n", std::nullopt}, true},  // a plain substring test
      {CommandResult{"apiserver.exe\ncontrol.exe\norvanto-ctl-web.exe\n", std::nullopt}, false},
      {CommandResult{"hbbs.exe\n", Error("exit status 1")}, false},  // a failed run is not examined
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    if (c.tasklist) fresh.processes.results["tasklist"] = *c.tasklist;
    const Status status = MakeInstaller().checkRunningProcesses();
    EXPECT_EQ(status.has_value(), c.blocked);
    if (status) {
      EXPECT_EQ(status->message(), "检测到 Orvanto 服务器程序正在运行，请先停止运行中的服务器程序");
    }
    // tasklist runs without arguments, so the search goes over its full default listing.
    EXPECT_EQ(fresh.processes.calls.at(0).args, Calls{});
  }
}

TEST_F(HostTest, BusyPortsBlockTheInstallation) {
  // A port counts wherever it stands in a line, even as the remote end of a connection, as 21119
  // does in the first case. The second case lists 21119 before 21116 and still reports 21116: the
  // lowest busy port is named, not the first one printed. 21113 and 21120 lie just outside the
  // range and pass.
  struct Case {
    std::string netstat;
    int port;  // 0: passes
  } cases[] = {
      {"  TCP    10.0.0.5:50000    203.0.113.9:21119    ESTABLISHED\n", 21119},
      {"  UDP    0.0.0.0:21119    *:*\n  TCP    0.0.0.0:21116    0.0.0.0:0    LISTENING\n", 21116},
      {"  TCP    0.0.0.0:21114    0.0.0.0:0    LISTENING\n", 21114},
      {"  TCP    0.0.0.0:21113    0.0.0.0:0    LISTENING\n  TCP    0.0.0.0:21120    0.0.0.0:0\n", 0},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    fresh.processes.results["netstat"] = {c.netstat, std::nullopt};
    const Status status = MakeInstaller().checkPorts();
    if (c.port == 0) {
      EXPECT_FALSE(status);
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), Format("端口 %d 已被占用，请确保端口 21114-21119 未被其他程序使用", c.port));
    }
    EXPECT_EQ(fresh.processes.calls.at(0).args, Calls{"-an"});
  }
}

TEST_F(HostTest, MissingToolsPassWithADebugLineOnlyUnderDebug) {
  EXPECT_FALSE(MakeInstaller().checkPorts());
  EXPECT_FALSE(MakeInstaller().checkRunningProcesses());
  // Checked before the debug runs, so the two lines expected below can come only from those, in
  // the order of the calls.
  EXPECT_EQ(host.console.out(), "");
  EXPECT_FALSE(MakeInstaller(true).checkPorts());
  EXPECT_FALSE(MakeInstaller(true).checkRunningProcesses());
  EXPECT_EQ(MaskDebugTimes(host.console.out()),
            DebugLine("检查端口失败: exec: \"netstat\": executable file not found in %PATH%") +
                DebugLine("检查进程失败: exec: \"tasklist\": executable file not found in %PATH%"));
}

class InstallDirectoryTest : public HostTest {
 protected:
  static constexpr char kDir[] = "C:\\orvanto";
  const std::string kWarning =
      "\n\033[93m警告: 安装目录 C:\\orvanto 已存在且不为空\033[0m\n\033[93m继续安装将清空现有数据！\033[0m\n";
  const std::string kPrompt = "\n是否继续安装？(y: 继续, n: 取消): ";
  const std::string kInvalid = "\033[91m无效的选项，请重试\033[0m\n";

  // Files are added out of name order and one is nested, so a clean-up that followed the order of
  // adding would not match the name order the tests expect.
  void Fill() {
    host.files.AddFile("C:\\orvanto\\b.txt");
    host.files.AddFile("C:\\orvanto\\a\\inner.txt");
    host.files.AddFile("C:\\orvanto\\c.txt");
  }
};

TEST_F(InstallDirectoryTest, AbsentIsCreatedEmptyIsSilent) {
  ASSERT_FALSE(MakeInstaller().checkInstallDirectory("C:\\data\\orvanto"));
  EXPECT_TRUE(host.files.Exists("C:\\data\\orvanto"));
  // The second call finds the directory the first one made. It exists but is empty, so there is no
  // warning and no question.
  ASSERT_FALSE(MakeInstaller().checkInstallDirectory("C:\\data\\orvanto"));
  EXPECT_EQ(host.console.out(), "");
}

TEST_F(InstallDirectoryTest, AnswersUntilYesOrNo) {
  // An answer is trimmed and its letter case ignored, so " Y " is a yes, while "yes", "no" and a
  // blank line are invalid and bring the prompt back without the warning. "maybe" has no line end
  // but is still judged as an answer; the next read then finds the input exhausted and returns
  // "EOF" with the files untouched.
  struct Case {
    std::string input;
    std::string out;
    std::string error;  // empty: emptied
  } cases[] = {
      {"yes\n Y \n", kWarning + kPrompt + kInvalid + kPrompt, ""},
      {"\nno\nN\n", kWarning + kPrompt + kInvalid + kPrompt + kInvalid + kPrompt, "用户取消安装"},
      {"maybe", kWarning + kPrompt + kInvalid + kPrompt, "EOF"},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    fresh.files.AddFile("C:\\orvanto\\b.txt");
    fresh.files.AddFile("C:\\orvanto\\a\\inner.txt");
    fresh.console.FeedInput(c.input);
    const Status status = MakeInstaller().checkInstallDirectory(kDir);
    EXPECT_EQ(fresh.console.out(), c.out);
    if (c.error.empty()) {
      EXPECT_FALSE(status);
      // The directory itself stays; only its contents go.
      EXPECT_EQ(fresh.files.Paths(), (std::set<std::string>{"C:\\orvanto"}));
      // Entries go in name order, each with everything inside it.
      EXPECT_EQ(fresh.files.removed(), (Calls{"C:\\orvanto\\a\\inner.txt", "C:\\orvanto\\a", "C:\\orvanto\\b.txt"}));
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), c.error);
      EXPECT_TRUE(fresh.files.Exists("C:\\orvanto\\b.txt"));
    }
  }
}

TEST_F(InstallDirectoryTest, ForceEmptiesWithoutAsking) {
  Fill();
  ASSERT_FALSE(MakeInstaller(false, true).checkInstallDirectory(kDir));
  // No input was fed, so a prompt would have shown up here and ended in "EOF" instead of success.
  EXPECT_EQ(host.console.out(), "\n\033[93m--force 已启用，正在清空安装目录 C:\\orvanto\033[0m\n");
  EXPECT_EQ(host.files.Paths(), (std::set<std::string>{"C:\\orvanto"}));
}

TEST_F(InstallDirectoryTest, AFileInUseStopsTheCleanUp) {
  Fill();
  host.files.Lock("C:\\orvanto\\b.txt");
  const Status status = MakeInstaller(false, true).checkInstallDirectory(kDir);
  ASSERT_TRUE(status);
  // rfind from position 0 can match only at the start, so this is a prefix test. The text after
  // the last colon comes from the underlying error and is left open.
  EXPECT_EQ(status->message().rfind("无法清理目录 C:\\orvanto，请确保没有程序正在运行: remove C:\\orvanto\\b.txt: ", 0), 0u)
      << status->message();
  ASSERT_NE(status->cause(), nullptr);
  // "a" went first, "c" was never tried.
  EXPECT_EQ(host.files.Paths(), (std::set<std::string>{"C:\\orvanto", "C:\\orvanto\\b.txt", "C:\\orvanto\\c.txt"}));
}

TEST_F(InstallDirectoryTest, AFileAtThePathFailsTheListing) {
  // The path exists, so it is not created, but it cannot be listed as a directory. The listing
  // error is returned as it is, before any question or removal.
  host.files.AddFile("C:\\orvanto");
  const Status status = MakeInstaller().checkInstallDirectory(kDir);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message().rfind("readdir C:\\orvanto: ", 0), 0u);
}

TEST_F(InstallDirectoryTest, LinksInsideAreRemovedNotFollowed) {
  // The link's target lies outside the directory. Descending through the link would delete
  // keep.txt, so its survival shows that only the link was removed.
  host.files.AddLink("C:\\orvanto\\elsewhere", "D:\\data");
  host.files.AddFile("D:\\data\\keep.txt");
  ASSERT_FALSE(MakeInstaller(false, true).checkInstallDirectory(kDir));
  EXPECT_EQ(host.files.Paths(), (std::set<std::string>{"C:\\orvanto", "D:\\data", "D:\\data\\keep.txt"}));
}

}  // namespace
}  // namespace orvanto

#include "windows_installer/host_setup.h"

#include <gtest/gtest.h>

#include <regex>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using Calls = std::vector<std::string>;

TEST(HostTest, RequireAdmin) {
  FakeRun run;
  EXPECT_FALSE(RequireAdmin(run.session));
  run.system.admin = false;
  const Status refused = RequireAdmin(run.session);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "此程序需要以管理员身份运行");
}

TEST(HostTest, UserDesktop) {
  FakeSystem system;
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
    system.env.erase("USERPROFILE");
    if (c.profile) system.env["USERPROFILE"] = *c.profile;
    Result<std::string> desktop = UserDesktop(system);
    if (c.want.empty()) {
      ASSERT_FALSE(desktop);
      EXPECT_EQ(desktop.error().message(), "无法获取用户桌面路径");
    } else {
      ASSERT_TRUE(desktop);
      EXPECT_EQ(*desktop, c.want);
    }
  }
}

TEST(HostTest, ExtendSearchPath) {
  FakeRun run;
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
    run.system.env.erase("PATH");
    if (c.path) run.system.env["PATH"] = *c.path;
    ASSERT_FALSE(ExtendSearchPath(run.session, "C:\\orvanto"));
    EXPECT_EQ(run.system.env["PATH"], c.want);
  }
  run.system.env["PATH"] = "C:\\Windows";
  run.system.set_env_fails = true;
  EXPECT_TRUE(ExtendSearchPath(run.session, "C:\\orvanto"));
}

TEST(HostTest, ShortcutScriptDoublesEverySingleQuote) {
  EXPECT_EQ(ShortcutScript("C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk", "C:\\orvanto\\control.exe", "C:\\orvanto"),
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\a''b\\Desktop\\Orvanto控制台.lnk');"
            "$s.TargetPath='C:\\orvanto\\control.exe';$s.WorkingDirectory='C:\\orvanto';$s.Save()");
  // Typographic quotes end a PowerShell string just the same.
  EXPECT_EQ(ShortcutScript("C:\\Users\\o\u2019b\u2018\u201a\u201b", "t", "w"),
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\o\u2019\u2019b\u2018\u2018"
            "\u201a\u201a\u201b\u201b');$s.TargetPath='t';$s.WorkingDirectory='w';$s.Save()");
}

TEST(HostTest, CreateDesktopShortcut) {
  FakeRun run;
  run.system.env["USERPROFILE"] = "C:\\Users\\a'b";
  run.processes.results["powershell"] = {"", std::nullopt};
  // What WScript.Shell leaves behind.
  run.files.AddFile("C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk");
  Result<bool> made = CreateDesktopShortcut(run.session, "C:\\orvanto");
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  ASSERT_EQ(run.processes.calls.size(), 1u);
  EXPECT_EQ(run.processes.calls[0].program, "powershell");
  EXPECT_EQ(run.processes.calls[0].args,
            (Calls{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                   ShortcutScript("C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk", "C:\\orvanto\\control.exe",
                                  "C:\\orvanto")}));

  EXPECT_EQ(run.console.out(), "");
}

// The step passes either way; only a shortcut that is there counts as made.
TEST(HostTest, AShortcutNotMadeIsSaidOnlyUnderDebug) {
  struct Case {
    std::string name;
    std::optional<CommandResult> powershell;  // none: not found
    std::string debug;
  } cases[] = {
      {"missing", std::nullopt, "创建快捷方式失败: exec: \"powershell\": executable file not found in %PATH%"},
      {"failing", CommandResult{"", Error("exit status 1")}, "创建快捷方式失败: exit status 1"},
      {"no file afterwards", CommandResult{"", std::nullopt},
       "创建快捷方式失败: 未找到 C:\\Users\\admin\\Desktop\\Orvanto控制台.lnk"},
  };
  for (const Case& c : cases) {
    for (const bool debug : {false, true}) {
      FakeRun run(debug);
      run.system.env["USERPROFILE"] = "C:\\Users\\admin";
      if (c.powershell) run.processes.results["powershell"] = *c.powershell;
      Result<bool> made = CreateDesktopShortcut(run.session, "C:\\orvanto");
      ASSERT_TRUE(made) << c.name;
      EXPECT_FALSE(*made) << c.name;
      EXPECT_EQ(MaskDebugTimes(run.console.out()), debug ? DebugLine(c.debug) : "") << c.name;
    }
  }

  FakeRun no_desktop;
  Result<bool> made = CreateDesktopShortcut(no_desktop.session, "C:\\orvanto");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "无法获取用户桌面路径");
}

}  // namespace
}  // namespace orvanto

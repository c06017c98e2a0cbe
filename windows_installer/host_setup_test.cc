/*
 * Runs the installer's host steps against a faked machine whose system, files and console are set
 * up and inspected in memory. Most tests are tables: each case arranges the fake, calls one
 * function and compares what it returned with what it left behind. The shortcut tests go furthest,
 * following the removal of an old file, the saving and the check afterwards, and telling a
 * shortcut not made from an error.
 */
#include "windows_installer/host_setup.h"

#include <gtest/gtest.h>

#include <functional>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using Calls = std::vector<std::string>;

// A Status holds a value only on failure, so the false one here means the rights were accepted.
TEST(HostTest, RequireAdmin) {
  FakeRun run;
  EXPECT_FALSE(RequireAdmin(run.session));
  run.system.admin = false;
  const Status refused = RequireAdmin(run.session);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "此程序需要以管理员身份运行");
}

// The fake shell names no desktop until the end of the test, so the cases exercise the USERPROFILE
// fallback. An empty variable counts as a missing one, and slashes and doubled separators come out
// in plain Windows form.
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
    // Cleared for each case, or the one without a profile would inherit the variable from the case
    // before.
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
  // Where the shell knows the desktop (redirected to a share, moved into
  // OneDrive), that is where the shortcut and the record go.
  system.env["USERPROFILE"] = "C:\\Users\\admin";
  // The profile is set as well, so this shows that the shell's answer wins over it.
  system.desktop_dir = "C:\\Users\\admin\\OneDrive\\桌面";
  EXPECT_EQ(*UserDesktop(system), "C:\\Users\\admin\\OneDrive\\桌面");
}

// An unset PATH is read as an empty one, and the separator goes in regardless, which gives
// ";C:\orvanto" for both.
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
  // PATH must lack the directory here; otherwise the function would return before it reaches the
  // failing SetEnv.
  run.system.env["PATH"] = "C:\\Windows";
  run.system.set_env_fails = true;
  EXPECT_TRUE(ExtendSearchPath(run.session, "C:\\orvanto"));
}

constexpr char kShortcut[] = "C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk";

TEST(HostTest, CreateDesktopShortcutReplacesAnEarlierOne) {
  FakeRun run;
  run.system.env["USERPROFILE"] = "C:\\Users\\a'b";
  run.files.AddFile(kShortcut, "an earlier installation's shortcut");
  Result<bool> made = CreateDesktopShortcut(run.session, "C:\\orvanto");
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  EXPECT_EQ(run.system.shortcuts,
            (std::vector<FakeSystem::Shortcut>{{kShortcut, "C:\\orvanto\\control.exe", "C:\\orvanto"}}));
  // Removed before this run's was saved, so what is there is this run's.
  EXPECT_EQ(run.files.removed(), (Calls{kShortcut}));
  EXPECT_EQ(run.files.Contents(kShortcut), ShortcutText("C:\\orvanto\\control.exe", "C:\\orvanto"));
  // The shortcut is saved without starting another program, so the apostrophe in the profile's
  // name never has to be quoted for a command line.
  EXPECT_TRUE(run.processes.calls.empty());
  EXPECT_EQ(run.console.out(), "");

  // A profile without a desktop (SYSTEM's, usually) gets one.
  FakeRun bare;
  // Only the profile folder exists; the Desktop below it has to be made before the shortcut can be
  // saved there.
  bare.system.env["USERPROFILE"] = "C:\\Users\\a'b";
  bare.system.files = &bare.files;
  bare.files.AddDir("C:\\Users\\a'b");
  Result<bool> saved = CreateDesktopShortcut(bare.session, "C:\\orvanto");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(bare.files.Contents(kShortcut), ShortcutText("C:\\orvanto\\control.exe", "C:\\orvanto"));
}

// The step passes either way; only this run's shortcut counts as made, and
// why there is none is said only under debug.
TEST(HostTest, AShortcutNotMadeIsNotClaimed) {
  struct Case {
    std::string name;
    std::function<void(FakeRun&)> arrange;
    std::string debug;
    bool saved;  // whether saving was tried
  } cases[] = {
      {"saving fails, an earlier shortcut there",
       [](FakeRun& r) {
         // The old file is removed before the saving fails, so it cannot pass for this run's
         // shortcut.
         r.files.AddFile(kShortcut, "old");
         r.system.shortcut_error = Error("save " + std::string(kShortcut) + ": 拒绝访问。 (0x80070005)");
       },
       "创建快捷方式失败: save C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk: 拒绝访问。 (0x80070005)", true},
      {"saved, yet no file afterwards", [](FakeRun& r) { r.system.files = nullptr; },
       "创建快捷方式失败: 未找到 C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk", true},
      {"a folder of its name",
       [](FakeRun& r) { r.files.AddFile(std::string(kShortcut) + "\\mine.txt", "keep me"); },
       "创建快捷方式失败: remove C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk: 这是一个目录，不是文件", false},
      {"an earlier shortcut that cannot be removed",
       [](FakeRun& r) {
         r.files.AddFile(kShortcut, "old");
         // The lock makes the removal fail, and the function gives up before saving.
         r.files.Lock(kShortcut);
       },
       "创建快捷方式失败: remove C:\\Users\\a'b\\Desktop\\Orvanto控制台.lnk: 另一个程序正在使用此文件，进程无法访问。",
       false},
  };
  for (const Case& c : cases) {
    for (const bool debug : {false, true}) {
      FakeRun run(debug);
      run.system.env["USERPROFILE"] = "C:\\Users\\a'b";
      run.files.AddDir("C:\\Users\\a'b\\Desktop");
      c.arrange(run);
      Result<bool> made = CreateDesktopShortcut(run.session, "C:\\orvanto");
      ASSERT_TRUE(made) << c.name;
      EXPECT_FALSE(*made) << c.name;
      // The fake counts attempts, failed ones included, so 0 proves that saving was never reached.
      EXPECT_EQ(run.system.shortcuts.size(), c.saved ? 1u : 0u) << c.name;
      EXPECT_NE(run.files.Contents(kShortcut), ShortcutText("C:\\orvanto\\control.exe", "C:\\orvanto")) << c.name;
      EXPECT_EQ(MaskDebugTimes(run.console.out()), debug ? DebugLine(c.debug) : "") << c.name;
    }
  }

  FakeRun folder;
  folder.system.env["USERPROFILE"] = "C:\\Users\\a'b";
  folder.files.AddFile(std::string(kShortcut) + "\\mine.txt", "keep me");
  // True means only that there was no error; the value inside is false, as the table's folder case
  // shows.
  ASSERT_TRUE(CreateDesktopShortcut(folder.session, "C:\\orvanto"));
  EXPECT_EQ(folder.files.Contents(std::string(kShortcut) + "\\mine.txt"), "keep me");

  // Neither the shell nor a profile gives a desktop: here the function returns an error instead of
  // false, and nothing is saved.
  FakeRun no_desktop;
  Result<bool> made = CreateDesktopShortcut(no_desktop.session, "C:\\orvanto");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "无法获取用户桌面路径");
  EXPECT_TRUE(no_desktop.system.shortcuts.empty());
}

}  // namespace
}  // namespace orvanto

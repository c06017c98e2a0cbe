#include "windows_installer/machine_checks.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/format.h"
#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using Calls = std::vector<std::string>;

TEST(MachineChecksTest, RunningServersBlockTheInstallation) {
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
    FakeRun fresh;
    if (c.tasklist) fresh.processes.results["tasklist"] = *c.tasklist;
    const Status status = CheckRunningProcesses(fresh.session);
    EXPECT_EQ(status.has_value(), c.blocked);
    if (status) {
      EXPECT_EQ(status->message(), "检测到 Orvanto 服务器程序正在运行，请先停止运行中的服务器程序");
    }
    EXPECT_EQ(fresh.processes.calls.at(0).args, Calls{});
  }
}

TEST(MachineChecksTest, BusyPortsBlockTheInstallation) {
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
    FakeRun fresh;
    fresh.processes.results["netstat"] = {c.netstat, std::nullopt};
    const Status status = CheckPorts(fresh.session);
    if (c.port == 0) {
      EXPECT_FALSE(status);
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), Format("端口 %d 已被占用，请确保端口 21114-21119 未被其他程序使用", c.port));
    }
    EXPECT_EQ(fresh.processes.calls.at(0).args, Calls{"-an"});
  }
}

TEST(MachineChecksTest, ToolsThatCannotRunPassWithADebugLineOnlyUnderDebug) {
  struct Case {
    bool hanging;  // else missing
    std::string netstat_failed, tasklist_failed;
  } cases[] = {
      {false, "exec: \"netstat\": executable file not found in %PATH%",
       "exec: \"tasklist\": executable file not found in %PATH%"},
      // Ended at the limit: even what a hung tasklist printed is not examined.
      {true, "netstat 运行超过 60 秒，已终止", "tasklist 运行超过 60 秒，已终止"},
  };
  for (const Case& c : cases) {
    for (const bool debug : {false, true}) {
      FakeRun fresh(debug);
      if (c.hanging) {
        fresh.processes.results["tasklist"] = {"hbbs.exe\n", std::nullopt};
        fresh.processes.hanging = {"netstat", "tasklist"};
      }
      EXPECT_FALSE(CheckPorts(fresh.session));
      EXPECT_FALSE(CheckRunningProcesses(fresh.session));
      EXPECT_EQ(MaskDebugTimes(fresh.console.out()),
                debug ? DebugLine("检查端口失败: " + c.netstat_failed) + DebugLine("检查进程失败: " + c.tasklist_failed)
                      : "");
    }
  }
}

}  // namespace
}  // namespace orvanto

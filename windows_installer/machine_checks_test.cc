#include "windows_installer/machine_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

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

// The checks' programs started together: each check judges its own
// program's output, and both programs run exactly once, in the checks'
// order when no task can be started for them.
TEST(MachineChecksTest, CheckProgramsHandEachCheckItsOwnResult) {
  for (const bool tasks : {true, false}) {
    FakeRun fresh;
    fresh.processes.results["tasklist"] = {"hbbs.exe 4\n", std::nullopt};
    fresh.processes.results["netstat"] = {"  TCP    0.0.0.0:21116  0.0.0.0:0  LISTENING\n", std::nullopt};
    ThreadStarter refuse = [](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    CheckPrograms programs = tasks ? CheckPrograms(fresh.processes) : CheckPrograms(fresh.processes, refuse);
    programs.Start();
    programs.Start();  // started once
    const Status processes = CheckRunningProcesses(fresh.session, programs);
    const Status ports = CheckPorts(fresh.session, programs);
    ASSERT_TRUE(processes && ports);
    EXPECT_EQ(processes->message(), "检测到 Orvanto 服务器程序正在运行，请先停止运行中的服务器程序");
    EXPECT_EQ(ports->message(), "端口 21116 已被占用，请确保端口 21114-21119 未被其他程序使用");
    Calls calls;
    for (const FakeProcesses::Call& call : fresh.processes.calls)
      calls.push_back(call.program + (call.args.empty() ? "" : " " + call.args[0]));
    if (tasks) std::sort(calls.begin(), calls.end());
    const Calls want = tasks ? Calls{"netstat -an", "tasklist"} : Calls{"tasklist", "netstat -an"};
    EXPECT_EQ(calls, want);
  }
}

// Either check taken first starts both programs; one whose result nobody
// took is waited for, not left running.
TEST(MachineChecksTest, EitherCheckStartsBothPrograms) {
  FakeRun fresh;
  fresh.processes.results["netstat"] = {"", std::nullopt};
  {
    CheckPrograms programs(fresh.processes);
    EXPECT_FALSE(CheckPorts(fresh.session, programs));
  }
  ASSERT_EQ(fresh.processes.calls.size(), 2u);
}

// Runs that wait (a while at most) until both programs are running, so
// that a caller running them one after the other shows as such.
class MeetingProcesses : public Processes {
 public:
  CommandResult Run(std::string_view program, const std::vector<std::string>&) override {
    std::unique_lock<std::mutex> lock(mu_);
    met_ = met_ || ++started_ == 2;
    both_.notify_all();
    both_.wait_for(lock, std::chrono::seconds(30), [this] { return met_; });
    return {std::string(program), std::nullopt};
  }
  Result<std::unique_ptr<ChildProcess>> Start(std::string_view, const std::vector<std::string>&,
                                              std::string_view) override {
    return Error("not here");
  }
  Status RunWithConsoleInput(std::string_view, const std::vector<std::string>&) override { return Error("not here"); }

  bool met() {
    std::lock_guard<std::mutex> lock(mu_);
    return met_;
  }

 private:
  std::mutex mu_;
  std::condition_variable both_;
  int started_ = 0;
  bool met_ = false;
};

TEST(MachineChecksTest, CheckProgramsRunSideBySide) {
  MeetingProcesses processes;
  CheckPrograms programs(processes);
  programs.Start();
  EXPECT_EQ(programs.TakeProcessList().output, "tasklist");
  EXPECT_EQ(programs.TakePortList().output, "netstat");
  EXPECT_TRUE(processes.met());
}

}  // namespace
}  // namespace orvanto

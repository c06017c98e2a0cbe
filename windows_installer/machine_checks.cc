#include "windows_installer/machine_checks.h"

#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "windows_installer/bundle.h"

namespace orvanto {
namespace {

constexpr char kProcessLister[] = "tasklist";
constexpr char kPortLister[] = "netstat";
const std::vector<std::string>& PortListerArgs() {
  static const std::vector<std::string> args{"-an"};
  return args;
}

Status JudgeProcessList(Session& session, const CommandResult& run) {
  if (run.error) {
    session.terminal.Debug("检查进程失败: %v", *run.error);
    return std::nullopt;
  }
  const std::string listing = AsciiLower(run.output);
  if (listing.find(bundle::kRelayServer) != std::string::npos || listing.find(bundle::kIdServer) != std::string::npos)
    return Error("检测到 Orvanto 服务器程序正在运行，请先停止运行中的服务器程序");
  return std::nullopt;
}

Status JudgePortList(Session& session, const CommandResult& run) {
  if (run.error) {
    session.terminal.Debug("检查端口失败: %v", *run.error);
    return std::nullopt;
  }
  for (int port = bundle::kFirstPort; port <= bundle::kLastPort; ++port)
    if (run.output.find(Format(":%d", port)) != std::string::npos)
      return Errorf("端口 %d 已被占用，请确保端口 %d-%d 未被其他程序使用", port, bundle::kFirstPort, bundle::kLastPort);
  return std::nullopt;
}

}  // namespace

RunAhead::RunAhead(Processes& processes, std::string program, std::vector<std::string> args,
                   const ThreadStarter& start_thread)
    : processes_(processes), program_(std::move(program)), args_(std::move(args)) {
  // The task writes only result_, which nobody reads before joining it.
  Result<std::thread> task = StartThread([this] { result_ = processes_.Run(program_, args_); }, start_thread);
  if (task) task_ = std::move(*task);
}

RunAhead::~RunAhead() {
  if (task_.joinable()) task_.join();
}

CommandResult RunAhead::Take() {
  if (!task_.joinable()) return processes_.Run(program_, args_);
  task_.join();
  return std::move(result_);
}

CheckPrograms::CheckPrograms(Processes& processes) : CheckPrograms(processes, [](std::function<void()> body) {
  return std::thread(std::move(body));
}) {}

CheckPrograms::CheckPrograms(Processes& processes, ThreadStarter start_thread)
    : processes_(processes), start_thread_(std::move(start_thread)) {}

void CheckPrograms::Start() {
  if (tasklist_) return;
  tasklist_.emplace(processes_, kProcessLister, std::vector<std::string>{}, start_thread_);
  netstat_.emplace(processes_, kPortLister, PortListerArgs(), start_thread_);
}

CommandResult CheckPrograms::TakeProcessList() {
  Start();
  return tasklist_->Take();
}

CommandResult CheckPrograms::TakePortList() {
  Start();
  return netstat_->Take();
}

Status CheckRunningProcesses(Session& session) {
  return JudgeProcessList(session, session.host.processes->Run(kProcessLister, {}));
}

Status CheckRunningProcesses(Session& session, CheckPrograms& programs) {
  return JudgeProcessList(session, programs.TakeProcessList());
}

Status CheckPorts(Session& session) {
  return JudgePortList(session, session.host.processes->Run(kPortLister, PortListerArgs()));
}

Status CheckPorts(Session& session, CheckPrograms& programs) {
  return JudgePortList(session, programs.TakePortList());
}

}  // namespace orvanto

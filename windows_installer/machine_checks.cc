#include "windows_installer/machine_checks.h"

#include "base/format.h"
#include "base/strings.h"
#include "windows_installer/bundle.h"

namespace orvanto {

Status CheckRunningProcesses(Session& session) {
  const CommandResult run = session.host.processes->Run("tasklist", {});
  if (run.error) {
    session.terminal.Debug("检查进程失败: %v", *run.error);
    return std::nullopt;
  }
  const std::string listing = AsciiLower(run.output);
  if (listing.find(bundle::kRelayServer) != std::string::npos || listing.find(bundle::kIdServer) != std::string::npos)
    return Error("检测到 Orvanto 服务器程序正在运行，请先停止运行中的服务器程序");
  return std::nullopt;
}

Status CheckPorts(Session& session) {
  const CommandResult run = session.host.processes->Run("netstat", {"-an"});
  if (run.error) {
    session.terminal.Debug("检查端口失败: %v", *run.error);
    return std::nullopt;
  }
  for (int port = bundle::kFirstPort; port <= bundle::kLastPort; ++port)
    if (run.output.find(Format(":%d", port)) != std::string::npos)
      return Errorf("端口 %d 已被占用，请确保端口 %d-%d 未被其他程序使用", port, bundle::kFirstPort, bundle::kLastPort);
  return std::nullopt;
}

}  // namespace orvanto

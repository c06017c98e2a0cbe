// Test-only: runs one publisher-facing operation of the installer against a
// chosen API base address with the real Windows services, so the integration
// tests exercise WinHTTP and the exact console output without the whole
// installation around it.
//
//   operations_probe [--api-base URL] [--debug] [--force] OPERATION [ARGS]
//
// Operations: version, announcement, report STATUS ERROR, processes, ports,
// directory DIR, path, shortcut, admin, console.
//
// Exit status: 0 when the operation let the installation go on, 1 when it
// returned an error (whose message goes to standard error), 2 for bad usage.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/host-win32.h"
#include "platform/system-win32.h"
#include "windows_installer/announcement.h"
#include "windows_installer/installer.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

int Run(const std::vector<std::string>& args) {
  InstallerSettings settings = BuiltInSettings();
  bool debug = false;
  InstallOptions options;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--api-base" && i + 1 < args.size()) {
      settings.apiBase = args[++i];
    } else if (args[i] == "--debug") {
      debug = true;
    } else if (args[i] == "--force") {
      options.force = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty()) return 2;

  Host& host = ProcessHost();
  const Installer installer = NewInstaller(options, debug, NewNodeSelector(debug), settings);
  // Operations that return an error: its message goes to standard error.
  const auto outcome = [&host](const Status& status) {
    if (!status) return 0;
    host.console->WriteErr(status->message() + "\n");
    return 1;
  };
  const std::string& op = rest[0];
  if (op == "version") return outcome(installer.checkVersion());
  if (op == "processes") return outcome(installer.checkRunningProcesses());
  if (op == "ports") return outcome(installer.checkPorts());
  if (op == "directory" && rest.size() == 2) return outcome(installer.checkInstallDirectory(rest[1]));
  if (op == "shortcut") return outcome(installer.createDesktopShortcut());
  if (op == "admin") return outcome(installer.requireAdmin());
  if (op == "console") {
    installer.configureConsole();
    return 0;
  }
  if (op == "path") {
    if (Status failed = installer.updateProcessPath()) return outcome(failed);
    // What a program started now would see.
    AppendLog("%s\n", host.system->GetEnv("PATH").value_or("(unset)"));
    return 0;
  }
  if (rest[0] == "announcement") {
    showAnnouncement(settings);
    return 0;
  }
  if (rest[0] == "report" && rest.size() == 3) {
    InitTelemetry(*host.system, settings.apiBase, "install", "pending", "interactive");
    AppendLog("%s\n", "探针输出的一行");
    RecordStep("检查版本", rest[1] == "failed" ? Status(Error(rest[2])) : std::nullopt,
               std::chrono::milliseconds(1500));
    FinishTelemetry(rest[1], rest[2]);
    return 0;
  }
  return 2;
}

}  // namespace
}  // namespace orvanto

int wmain(int, wchar_t**) {
  orvanto::HardenDllSearch();
  orvanto::SetProcessHost(orvanto::Win32Host());
  ExitProcess(static_cast<UINT>(orvanto::Run(orvanto::CommandLineArguments())));
}

// Test-only: runs one publisher-facing operation of the installer against a
// chosen API base address with the real Windows services, so the integration
// tests exercise WinHTTP and the exact console output without the whole
// installation around it.
//
//   operations_probe --api-base URL [--debug] version|announcement|report [STATUS ERROR]
//
// Exit status: 0 when the operation let the installation go on, 1 when it
// returned an error (whose message goes to standard error), 2 for bad usage.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/console-win32.h"
#include "platform/http-win32.h"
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
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--api-base" && i + 1 < args.size()) {
      settings.apiBase = args[++i];
    } else if (args[i] == "--debug") {
      debug = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty()) return 2;

  Host& host = ProcessHost();
  if (rest[0] == "version") {
    const Installer installer = NewInstaller({}, debug, NewNodeSelector(debug), settings);
    if (Status failed = installer.checkVersion()) {
      host.console->WriteErr(failed->message() + "\n");
      return 1;
    }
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
  static orvanto::Win32Console console;
  static orvanto::Win32System system;
  static orvanto::Win32Processes processes(system);
  static orvanto::Win32HttpTransport http;
  orvanto::SetProcessHost({&console, &system, &processes, &http});
  ExitProcess(static_cast<UINT>(orvanto::Run(orvanto::CommandLineArguments())));
}

// Test-only: runs one publisher-facing operation of the installer against a
// chosen API base address with the real Windows services, so the integration
// tests exercise WinHTTP and the exact console output without the whole
// installation around it.
//
//   operations_probe [--api-base URL] [--debug] [--force] OPERATION [ARGS]
//
// Operations: version, announcement, report STATUS ERROR, processes, ports,
// directory DIR, path, shortcut, admin, console, unzip ZIP DEST.
//
// Server address, with --public-ip-endpoints "A;B;C;D", --network-mode MODE
// and --custom-domain TEXT: public-ip, local-ips, valid-ip TEXT,
// valid-host TEXT, network, select-local-ip, custom-host, route-ip. An
// address found is printed on a line of its own (route-ip: nothing when the
// probe fails), a check's answer as yes or no.
//
// Package: with --nodes "ID|URL|Region|Description;...", --default-node URL
// and --sha256 HEX (none: no digest check): nodes (the candidates, one
// "Region URL available" line each), download FILE DEST. With --peak-memory
// the process's peak working set goes to standard error at the end.
//
// Exit status: 0 when the operation let the installation go on, 1 when it
// returned an error (whose message goes to standard error), 2 for bad usage.
#include <windows.h>
#include <psapi.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/host-win32.h"
#include "platform/system-win32.h"
#include "windows_installer/announcement.h"
#include "windows_installer/download.h"
#include "windows_installer/installer.h"
#include "windows_installer/network.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

int Run(const std::vector<std::string>& args) {
  InstallerSettings settings = BuiltInSettings();
  bool debug = false;
  bool peak_memory = false;
  InstallOptions options;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--api-base" && i + 1 < args.size()) {
      settings.apiBase = args[++i];
    } else if (args[i] == "--public-ip-endpoints" && i + 1 < args.size()) {
      settings.publicIpEndpoints = Split(args[++i], ';');
    } else if (args[i] == "--network-mode" && i + 1 < args.size()) {
      options.networkMode = args[++i];
    } else if (args[i] == "--custom-domain" && i + 1 < args.size()) {
      options.customDomain = args[++i];
    } else if (args[i] == "--nodes" && i + 1 < args.size()) {
      settings.downloadNodes = args[++i];
    } else if (args[i] == "--default-node" && i + 1 < args.size()) {
      settings.defaultNodeUrl = args[++i];
    } else if (args[i] == "--sha256" && i + 1 < args.size()) {
      settings.packageSha256 = args[++i];
    } else if (args[i] == "--peak-memory") {
      peak_memory = true;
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
  Installer installer = NewInstaller(options, debug, NewNodeSelector(debug), settings);
  struct PeakMemory {
    bool wanted;
    ~PeakMemory() {
      PROCESS_MEMORY_COUNTERS counters{};
      if (wanted && GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        ProcessHost().console->WriteErr("peak_working_set=" + std::to_string(counters.PeakWorkingSetSize) + "\n");
    }
  } report_peak{peak_memory};
  // Operations that return an error: its message goes to standard error.
  const auto outcome = [&host](const Status& status) {
    if (!status) return 0;
    host.console->WriteErr(status->message() + "\n");
    return 1;
  };
  const std::string& op = rest[0];
  if (op == "version") return outcome(installer.checkVersion());
  if (op == "download" && rest.size() == 3) return outcome(installer.downloadFileWithRetry(rest[1], rest[2]));
  if (op == "nodes") {
    installer.nodeSelector.nodes = ParseDownloadNodes(settings.downloadNodes);
    for (const DownloadNode& node : installer.nodeSelector.GetDownloadNodeCandidates())
      AppendLog("%s %s %s\n", node.Region, node.URL, node.Available ? "available" : "unavailable");
    return 0;
  }
  if (op == "processes") return outcome(installer.checkRunningProcesses());
  if (op == "ports") return outcome(installer.checkPorts());
  if (op == "directory" && rest.size() == 2) return outcome(installer.checkInstallDirectory(rest[1]));
  if (op == "unzip" && rest.size() == 3) return outcome(unzipFile(rest[1], rest[2]));
  if (op == "shortcut") return outcome(installer.createDesktopShortcut());
  if (op == "admin") return outcome(installer.requireAdmin());
  const auto address = [&outcome](const Result<std::string>& found) {
    if (!found) return outcome(found.error());
    AppendLog("%s\n", *found);
    return 0;
  };
  if (op == "public-ip") return address(installer.getPublicIP());
  if (op == "network") return address(installer.configureNetwork());
  if (op == "select-local-ip") return address(installer.selectLocalIP());
  if (op == "custom-host") return address(installer.validateCustomHost());
  if (op == "local-ips") {
    for (const std::string& ip : installer.getLocalIPs()) AppendLog("%s\n", ip);
    return 0;
  }
  if ((op == "valid-ip" || op == "valid-host") && rest.size() == 2) {
    const bool valid = op == "valid-ip" ? isValidIP(rest[1]) : isValidHost(rest[1]);
    AppendLog("%s\n", valid ? "yes" : "no");
    return 0;
  }
  if (op == "route-ip") {
    // The fallback's probe on its own, whatever the interface list holds.
    Result<IpBytes> local = host.network->RouteLocalAddress(RouteProbeDestination(), kRouteProbePort);
    if (local) AppendLog("%s\n", ipText(*local));
    return 0;
  }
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

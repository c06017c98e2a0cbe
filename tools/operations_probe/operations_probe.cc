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
// the process's peak working set goes to standard error at the end; with
// --elapsed the download's own time goes there too, as download_ms=N.
// unzip ZIP DEST reports its own time the same way, as unzip_ms=N, and
// nodes its selection's, as nodes_ms=N.
//
// Exit status: 0 when the operation let the installation go on, 1 when it
// returned an error (whose message goes to standard error), 2 for bad usage.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/windows_path.h"
#include "platform/host-win32.h"
#include "platform/system-win32.h"
#include "windows_installer/announcement_display.h"
#include "windows_installer/bundle.h"
#include "windows_installer/extract.h"
#include "windows_installer/host_setup.h"
#include "windows_installer/install_directory.h"
#include "windows_installer/machine_checks.h"
#include "common/ip_address.h"
#include "windows_installer/node_selection.h"
#include "windows_installer/package_download.h"
#include "windows_installer/server_address.h"
#include "windows_installer/session.h"
#include "windows_installer/settings.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/version_gate.h"

namespace orvanto {
namespace {

Status CopyOut(FileSystem& fs, RandomAccessFile& from, const std::string& to) {
  Result<std::unique_ptr<FileWriter>> file = fs.CreateFileWriter(to, 0666);
  if (!file) return file.error();
  std::string chunk(1 << 20, '\0');
  for (uint64_t offset = 0; offset < from.Size();) {
    Result<size_t> n = from.ReadAt(offset, chunk.data(), chunk.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (Status written = (*file)->Write(chunk.data(), *n)) return written;
    offset += *n;
  }
  return (*file)->Close();
}

int Run(const Host& host, const std::vector<std::string>& args) {
  InstallerSettings settings = BuiltInSettings();
  bool debug = false;
  bool peak_memory = false;
  bool elapsed = false;
  InstallOptions options;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--api-base" && i + 1 < args.size()) {
      settings.api_base = args[++i];
    } else if (args[i] == "--public-ip-endpoints" && i + 1 < args.size()) {
      settings.public_ip_endpoints = Split(args[++i], ';');
    } else if (args[i] == "--network-mode" && i + 1 < args.size()) {
      options.network_mode = args[++i];
    } else if (args[i] == "--custom-domain" && i + 1 < args.size()) {
      options.custom_domain = args[++i];
    } else if (args[i] == "--nodes" && i + 1 < args.size()) {
      settings.download_nodes = args[++i];
    } else if (args[i] == "--default-node" && i + 1 < args.size()) {
      settings.default_node_url = args[++i];
    } else if (args[i] == "--sha256" && i + 1 < args.size()) {
      settings.package_sha256 = args[++i];
    } else if (args[i] == "--peak-memory") {
      peak_memory = true;
    } else if (args[i] == "--elapsed") {
      elapsed = true;
    } else if (args[i] == "--debug") {
      debug = true;
    } else if (args[i] == "--force") {
      options.force = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty()) return 2;

  Terminal terminal(*host.console, *host.processes, debug);
  Session session{.host = host, .terminal = terminal, .settings = settings, .options = options, .pacing = {},
                  .data_folder = SettledFuture<Result<std::string>>(Error("不使用安装程序的数据目录"))};
  struct PeakMemory {
    Console& console;
    bool wanted;
    ~PeakMemory() {
      PROCESS_MEMORY_COUNTERS counters{};
      if (wanted && GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        console.WriteErr("peak_working_set=" + std::to_string(counters.PeakWorkingSetSize) + "\n");
    }
  } report_peak{*host.console, peak_memory};
  // Operations that return an error: its message goes to standard error.
  const auto outcome = [&host](const Status& status) {
    if (!status) return 0;
    host.console->WriteErr(status->message() + "\n");
    return 1;
  };
  // With --elapsed, an operation's own time, so that a benchmark can leave Wine's start out.
  const auto report_elapsed = [&host, elapsed](const char* name, std::chrono::steady_clock::time_point started) {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    if (elapsed) host.console->WriteErr(Format("%s=%.3f\n", name, took.count()));
  };
  const std::string& op = rest[0];
  const std::string install_dir(bundle::kInstallDir);
  if (op == "version") return outcome(CheckVersion(session));
  if (op == "download" && rest.size() == 3) {
    settings.package_file = rest[1];
    const auto started = std::chrono::steady_clock::now();
    // The package, held in the destination's folder under a name of its
    // own, goes with its handle, so what it held is copied out for the
    // caller to look at.
    Result<std::unique_ptr<HeldFile>> package =
        DownloadPackage(session, ParseDownloadNodes(settings.download_nodes), WindowsDirName(rest[2]));
    report_elapsed("download_ms", started);
    if (!package) return outcome(package.error());
    return outcome(CopyOut(*host.files, **package, rest[2]));
  }
  if (op == "nodes") {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<DownloadNode> nodes = SelectDownloadNodes(session, ParseDownloadNodes(settings.download_nodes));
    report_elapsed("nodes_ms", started);
    for (const DownloadNode& node : nodes)
      terminal.Print("%s %s %s\n", node.region, node.url, node.available ? "available" : "unavailable");
    return 0;
  }
  if (op == "processes") return outcome(CheckRunningProcesses(session));
  if (op == "ports") return outcome(CheckPorts(session));
  if (op == "directory" && rest.size() == 2) return outcome(PrepareInstallDirectory(session, rest[1]));
  if (op == "unzip" && rest.size() == 3) {
    const auto started = std::chrono::steady_clock::now();
    const Status unpacked = ExtractArchive(*host.files, rest[1], rest[2]);
    report_elapsed("unzip_ms", started);
    return outcome(unpacked);
  }
  if (op == "shortcut") {
    Result<bool> made = CreateDesktopShortcut(session, install_dir);
    if (!made) return outcome(made.error());
    terminal.Print("%s\n", *made ? "made" : "not made");
    return 0;
  }
  if (op == "admin") return outcome(RequireAdmin(session));
  const auto address = [&outcome, &terminal](const Result<std::string>& found) {
    if (!found) return outcome(found.error());
    terminal.Print("%s\n", *found);
    return 0;
  };
  if (op == "public-ip") return address(FindPublicAddress(session));
  if (op == "network") return address(ChooseServerAddress(session, install_dir));
  if (op == "select-local-ip") return address(SelectLocalAddress(session));
  if (op == "custom-host") return address(AskCustomHost(session));
  if (op == "local-ips") {
    for (const std::string& ip : FindLocalAddresses(session)) terminal.Print("%s\n", ip);
    return 0;
  }
  if ((op == "valid-ip" || op == "valid-host") && rest.size() == 2) {
    const bool valid = op == "valid-ip" ? IsValidIp(rest[1]) : IsValidHost(session, rest[1]);
    terminal.Print("%s\n", valid ? "yes" : "no");
    return 0;
  }
  if (op == "route-ip") {
    // The fallback's probe on its own, whatever the interface list holds.
    Result<IpBytes> local = host.network->RouteLocalAddress(IpBytes{8, 8, 8, 8}, 80);
    if (local) terminal.Print("%s\n", IpText(*local));
    return 0;
  }
  if (op == "console") {
    terminal.Prepare();
    return 0;
  }
  if (op == "path") {
    if (Status failed = ExtendSearchPath(session, install_dir)) return outcome(failed);
    // What a program started now would see.
    terminal.Print("%s\n", host.system->GetEnv("PATH").value_or("(unset)"));
    return 0;
  }
  if (rest[0] == "announcement") {
    ShowAnnouncement(session);
    return 0;
  }
  if (rest[0] == "report" && rest.size() == 3) {
    std::unique_ptr<TelemetryRecorder> telemetry =
        OpenTelemetry(*host.system, settings.api_base, "install", "pending", "interactive");
    terminal.AddListener(telemetry.get());
    session.telemetry = telemetry.get();
    terminal.Print("%s\n", "探针输出的一行");
    session.RecordStep("检查版本", rest[1] == "failed" ? Status(Error(rest[2])) : std::nullopt,
                       std::chrono::milliseconds(1500));
    session.FinishTelemetry(rest[1], rest[2]);
    terminal.RemoveListener(telemetry.get());
    return 0;
  }
  return 2;
}

}  // namespace
}  // namespace orvanto

int wmain(int, wchar_t**) {
  orvanto::HardenDllSearch();
  // As the installer ends: without waiting on a report still in flight.
  const int status = orvanto::Run(orvanto::Win32Host(), orvanto::CommandLineArguments());
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}

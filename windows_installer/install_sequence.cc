#include "windows_installer/install_sequence.h"

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/announcement_display.h"
#include "windows_installer/bundle.h"
#include "windows_installer/configuration.h"
#include "windows_installer/extract.h"
#include "windows_installer/firewall_rules.h"
#include "windows_installer/host_setup.h"
#include "windows_installer/install_directory.h"
#include "windows_installer/install_record.h"
#include "windows_installer/machine_checks.h"
#include "windows_installer/package_source.h"
#include "windows_installer/product_entry.h"
#include "windows_installer/server_address.h"
#include "windows_installer/replacement.h"
#include "windows_installer/server_identity.h"
#include "windows_installer/server_key.h"
#include "windows_installer/uninstall.h"
#include "windows_installer/step_runner.h"
#include "windows_installer/version.h"
#include "windows_installer/version_gate.h"

namespace orvanto {
namespace {

// What one stage hands to the next.
struct InstallState {
  const std::string install_dir{bundle::kInstallDir};
  std::string server_address;
  // As the installation was made, for an upgrade to record again.
  std::string network_mode;
  std::string package_folder;  // where the temporary package is made
  // Open from before the digest check to the end of the extraction, so
  // nobody can change the bytes in between. A downloaded package goes with
  // this handle; a file the administrator named is only closed.
  std::unique_ptr<RandomAccessFile> package;
  ServerKey key;
  bool shortcut_made = false;
  // An upgrade's: where the new bundle is unpacked, whether the service ran
  // before the programs were stopped (and whether they were), and the old
  // installation once it is set aside for the exchange.
  std::string staging_dir;
  bool service_was_running = false;
  bool programs_stopped = false;
  std::optional<SetAside> set_aside;
  // A reinstallation's: the old installation's footprint goes with it once
  // the new one is in place (an upgrade keeps its service).
  bool reinstalling = false;
  // The checks' programs, made with their first start; the last member, so
  // that a run still going is waited for before anything else goes.
  std::optional<CheckPrograms> check_programs;

  CheckPrograms& CheckProgramsOf(Session& session) {
    if (!check_programs) check_programs.emplace(*session.host.processes);
    return *check_programs;
  }
};

enum class Framing {
  kStep,      // start line, telemetry record, done or failed line
  kRecorded,  // a telemetry record of no duration, no lines
  kPlain,     // neither
};

struct Stage {
  Framing framing;
  std::string_view label;
  Status (*run)(Session& session, InstallState& state);
  // Whether the run takes this stage at all; null: always.
  bool (*when)(const Session& session) = nullptr;
};

Status AcceptUsageTerms(Session& session) {
  Terminal& terminal = session.terminal;
  const UI& kit = terminal.Kit();
  kit.Banner(Format("Orvanto 服务端部署工具 v%s", kInstallerVersion), "安装前请阅读并确认协议");
  kit.Section("软件使用协议");
  kit.Notice("本软件仅供个人学习和研究使用，请勿用于商业用途。");
  kit.Notice("本软件不对使用过程中因个人配置导致的问题负责。");
  Result<std::string> choice = terminal.Choose(
      "", "\n请确认您是否同意以上协议？\n如果不同意请输入 n 退出安装\n(y: 同意, n: 不同意): ", {"y", "n"});
  if (!choice) return choice.error();
  if (*choice == "n") return Error("用户不同意协议，安装已取消");
  return std::nullopt;
}

// What the installation on this machine was made with: as it recorded it,
// else the address its record file on the desktop names.
Result<InstallationFacts> InstalledFacts(Session& session) {
  Result<std::optional<InstallationFacts>> recorded = RecordedInstallationFacts(session);
  if (recorded && *recorded) return **recorded;
  if (Result<std::string> desktop = UserDesktop(*session.host.system)) {
    const std::string record = JoinWindowsPath({*desktop, bundle::kRecordName});
    if (Result<std::string> text = ReadWholeFile(*session.host.files, record)) {
      if (std::optional<std::string> address = ServerAddressOfRecord(*text)) return InstallationFacts{*address, ""};
    }
  }
  return Error("无法确定原有安装的服务器地址：没有找到安装时的记录，桌面上也没有可读的安装信息文件；"
               "请使用 --reinstall 重新安装");
}

// A fresh admin-only directory beside the install directory, under a name
// nothing holds.
Result<std::string> MakeStagingDirectory(Session& session, std::string_view install_dir) {
  FileSystem& fs = *session.host.files;
  const std::string base = std::string(install_dir) + std::string(bundle::kStagingSuffix);
  for (const std::string& name : NumberedNames(base, 16)) {
    Result<PathKind> kind = fs.Kind(name);
    if (!kind || *kind != PathKind::kMissing) continue;
    if (Status failed = fs.MakeAdminOnlyDirectory(name)) return *failed;
    return name;
  }
  return Errorf("无法创建目录 %s: 备用名称均已被占用", base);
}

void RestartServiceIfItRan(Session& session, InstallState& state) {
  if (!state.programs_stopped || !state.service_was_running) return;
  state.programs_stopped = false;
  if (Status failed = session.host.services->Start(bundle::kServiceName))
    session.terminal.Debug("无法重新启动服务 %s: %v", bundle::kServiceName, *failed);
}

// Everything is checked, and the address settled, before anything is written.
// The version gate comes first, so that a reinstall can ask it on its own.
// The checks' programs start as soon as the run is sure to reach their steps
// (their first step at the latest), and run while the flow prints and asks.
constexpr Stage kChecks[] = {
    {Framing::kStep, "检查版本", [](Session& s, InstallState&) { return CheckVersion(s); }},
    {Framing::kPlain, "启动检查程序", [](Session& s, InstallState& state) -> Status {
       // Unattended, nothing stops the run between the gate and the checks:
       // the announcement waits for nobody and the terms are accepted.
       if (s.terminal.unattended()) state.CheckProgramsOf(s).Start();
       return std::nullopt;
     }},
    {Framing::kPlain, "公告", [](Session& s, InstallState&) -> Status {
       ShowAnnouncement(s);
       return std::nullopt;
     }},
    {Framing::kPlain, "使用协议", [](Session& s, InstallState&) { return AcceptUsageTerms(s); }},
    {Framing::kStep, "检查运行进程",
     [](Session& s, InstallState& state) { return CheckRunningProcesses(s, state.CheckProgramsOf(s)); }},
    {Framing::kStep, "检查端口", [](Session& s, InstallState& state) { return CheckPorts(s, state.CheckProgramsOf(s)); }},
    {Framing::kRecorded, "配置网络", [](Session& s, InstallState& state) -> Status {
       Result<std::string> address = ChooseServerAddress(s, state.install_dir);
       if (!address) return address.error();
       state.server_address = *address;
       state.network_mode = s.options.NetworkType();
       return std::nullopt;
     }},
    {Framing::kStep, "检查安装目录",
     [](Session& s, InstallState& state) { return PrepareInstallDirectory(s, state.install_dir); }},
};

static_assert(kChecks[0].label == "检查版本");

// From the download on; the package is deleted however these end.
constexpr Stage kPackageStages[] = {
    {Framing::kStep, "下载Orvanto", [](Session& s, InstallState& state) -> Status {
       Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(s, state.package_folder);
       if (!package) return package.error();
       state.package = std::move(*package);
       return std::nullopt;
     }},
    {Framing::kStep, "解压文件", [](Session& s, InstallState& state) -> Status {
       s.terminal.PrintColored(palette::kBrightYellow, "正在解压文件...");
       if (Status unpacked = ExtractArchive(*s.host.files, *state.package, state.install_dir)) return unpacked;
       s.terminal.Print("%sOrvanto 已成功安装到 %s%s\n", palette::kBrightGreen, state.install_dir, palette::kReset);
       return std::nullopt;
     }},
    {Framing::kStep, "更新配置文件",
     [](Session& s, InstallState& state) { return UpdateConfiguration(s, state.install_dir, state.server_address); }},
    {Framing::kStep, "设置环境变量",
     [](Session& s, InstallState& state) { return ExtendSearchPath(s, state.install_dir); }},
    {Framing::kStep, "创建桌面快捷方式", [](Session& s, InstallState& state) -> Status {
       // A shortcut that could not be made does not fail the step; the record
       // and the summary say where to start instead.
       Result<bool> made = CreateDesktopShortcut(s, state.install_dir);
       if (!made) return made.error();
       state.shortcut_made = *made;
       return std::nullopt;
     }},
    {Framing::kStep, "生成连接密钥", [](Session& s, InstallState& state) -> Status {
       Result<ServerKey> key = GenerateServerKey(s, state.install_dir);
       if (!key) return key.error();
       state.key = *key;
       return std::nullopt;
     }},
    {Framing::kStep, "保存安装信息", [](Session& s, InstallState& state) {
       return SaveInstallRecord(s, state.install_dir, state.server_address, state.key, state.shortcut_made);
     }},
    // The installation is complete: Windows lists it among installed
    // programs, with the commands that remove it.
    // The new installation is in place: what it replaces goes.
    {Framing::kPlain, "登记应用", [](Session& s, InstallState& state) -> Status {
       RegisterProduct(s, state.install_dir, {state.server_address, state.network_mode});
       if (state.set_aside) {
         if (state.reinstalling)
           RemoveReplacedInstallation(s, *state.set_aside);
         else
           DiscardSetAside(s, *state.set_aside);
         state.set_aside.reset();
       }
       return std::nullopt;
     }},
    // Asked for, so its failure fails the run, with everything else in place.
    {Framing::kStep, "配置防火墙", [](Session& s, InstallState&) { return OpenServerPorts(s); },
     [](const Session& s) { return s.options.firewall; }},
    {Framing::kPlain, "安装摘要", [](Session& s, InstallState& state) -> Status {
       PrintSummary(s, state.install_dir, state.server_address, state.key, state.shortcut_made);
       return std::nullopt;
     }},
};

// An upgrade: the same checks of the publisher and the terms, no process
// or port check (the running server is expected), and the address the
// installation was made with.
constexpr Stage kUpgradeChecks[] = {
    kChecks[0],  // the version gate
    {Framing::kPlain, "公告", [](Session& s, InstallState&) -> Status {
       ShowAnnouncement(s);
       return std::nullopt;
     }},
    {Framing::kPlain, "使用协议", [](Session& s, InstallState&) { return AcceptUsageTerms(s); }},
    {Framing::kStep, "检查已有安装", [](Session& s, InstallState& state) -> Status {
       Result<InstallationFacts> facts = InstalledFacts(s);
       if (!facts) return facts.error();
       state.server_address = facts->server_address;
       state.network_mode = facts->network_mode;
       s.terminal.Print("保留原有服务器地址: %s\n", state.server_address);
       return std::nullopt;
     }},
};

// Everything up to the exchange runs beside the old server, which goes on
// serving; from the exchange on, a failure puts the old installation back.
constexpr Stage kUpgradeStages[] = {
    kPackageStages[0],  // the download
    {Framing::kStep, "解压文件", [](Session& s, InstallState& state) -> Status {
       s.terminal.PrintColored(palette::kBrightYellow, "正在解压文件...");
       Result<std::string> staging = MakeStagingDirectory(s, state.install_dir);
       if (!staging) return staging.error();
       state.staging_dir = *staging;
       if (Status unpacked = ExtractArchive(*s.host.files, *state.package, state.staging_dir)) return unpacked;
       s.terminal.Print("%s新版本已解压到 %s%s\n", palette::kBrightGreen, state.staging_dir, palette::kReset);
       return std::nullopt;
     }},
    {Framing::kStep, "停止服务端程序", [](Session& s, InstallState& state) -> Status {
       state.service_was_running = BundleServiceRunning(s);
       state.programs_stopped = true;
       StopBundlePrograms(s);
       return std::nullopt;
     }},
    {Framing::kStep, "保留密钥和配置", [](Session& s, InstallState& state) {
       return CarryServerIdentity(s, state.install_dir, state.staging_dir);
     }},
    {Framing::kStep, "替换服务端程序", [](Session& s, InstallState& state) -> Status {
       Result<SetAside> aside = SetAsideInstallation(s, state.install_dir, state.service_was_running);
       if (!aside) return aside.error();
       state.set_aside = *aside;
       if (Status failed = s.host.files->Rename(state.staging_dir, state.install_dir)) return failed;
       state.staging_dir.clear();
       return std::nullopt;
     }},
    kPackageStages[4],  // the shortcut
    {Framing::kStep, "保存安装信息", [](Session& s, InstallState& state) -> Status {
       // The key the clients trust, as the installation kept it: it is not
       // made again.
       const std::string path = JoinWindowsPath({state.install_dir, bundle::kPublicKeyFile});
       Result<std::string> key = ReadWholeFile(*s.host.files, path);
       state.key = {path, key ? std::string(TrimSpace(*key)) : std::string()};
       return SaveInstallRecord(s, state.install_dir, state.server_address, state.key, state.shortcut_made);
     }},
    kPackageStages[7],  // the registration, which lets the old installation go
    {Framing::kPlain, "启动服务", [](Session& s, InstallState& state) -> Status {
       RestartServiceIfItRan(s, state);
       return std::nullopt;
     }},
    kPackageStages[8],  // the firewall, when asked for
    kPackageStages[9],  // the summary
};
static_assert(kPackageStages[0].label == "下载Orvanto" && kPackageStages[4].label == "创建桌面快捷方式" &&
              kPackageStages[7].label == "登记应用" && kPackageStages[8].label == "配置防火墙" &&
              kPackageStages[9].label == "安装摘要");

// A reinstallation: after its question, the gate and a named package file
// are asked before anything is removed (an outdated installer, or a typo,
// would otherwise leave nothing installed); then the old installation is
// set aside, and the installation's own stages follow, the gate not asked
// again.
constexpr Stage kReinstallStart[] = {
    kChecks[0],
    {Framing::kPlain, "检查安装包", [](Session& s, InstallState&) { return CheckNamedPackageFile(s); }},
    {Framing::kPlain, "移开原有安装", [](Session& s, InstallState& state) -> Status {
       Result<SetAside> aside = SetAsideForReinstall(s);
       if (!aside) return aside.error();
       state.set_aside = *aside;
       state.reinstalling = true;
       return std::nullopt;
     }},
};
constexpr std::span<const Stage> kChecksPastTheGate = std::span(kChecks).subspan(1);

Status RunStages(Session& session, InstallState& state, std::span<const Stage> stages) {
  for (const Stage& stage : stages) {
    if (stage.when != nullptr && !stage.when(session)) continue;
    Status failed;
    switch (stage.framing) {
      case Framing::kStep:
        failed = RunStep(session, stage.label, [&] { return stage.run(session, state); });
        break;
      case Framing::kRecorded:
        failed = stage.run(session, state);
        session.RecordStep(stage.label, failed, std::chrono::nanoseconds(0));
        break;
      case Framing::kPlain:
        failed = stage.run(session, state);
        break;
    }
    if (failed) return failed;
  }
  return std::nullopt;
}

Status RunPackageStages(Session& session, InstallState& state) {
  state.package_folder = session.host.system->TempDir();
  Status failed = RunStages(session, state, kPackageStages);
  // However the stages end, the package is let go (a downloaded one with it).
  state.package.reset();
  return failed;
}

// The installation from its checks to its completion line.
Result<Ending> RunInstallation(Session& session, InstallState& state, std::span<const Stage> checks,
                               std::chrono::steady_clock::time_point started) {
  Terminal& terminal = session.terminal;
  if (Status failed = RunStages(session, state, checks)) return *failed;
  terminal.Kit().Section("安装进度");
  if (Status failed = RunPackageStages(session, state)) return *failed;
  terminal.Kit().Section("安装完成");
  terminal.Kit().Success("Orvanto 服务端部署完成，耗时 " + DurationText(std::chrono::steady_clock::now() - started));
  return Ending::kCompleted;
}

// What a replacement left set aside and did not let go comes back.
void PutBackAfterFailure(Session& session, InstallState& state) {
  if (!state.set_aside) return;
  if (Status back = PutBackInstallation(session, *state.set_aside)) {
    session.terminal.Debug("无法恢复原有安装: %v", *back);
    return;
  }
  session.terminal.PrintColored(palette::kBrightYellow, kPutBackLine);
}

}  // namespace

Result<Ending> Install(Session& session) {
  const auto started = std::chrono::steady_clock::now();
  session.terminal.Prepare();
  if (Status refused = RequireAdmin(session)) return *refused;
  InstallState state;
  return RunInstallation(session, state, kChecks, started);
}

Result<Ending> Reinstall(Session& session) {
  const auto started = std::chrono::steady_clock::now();
  Result<bool> go_on = ConfirmRemoval(
      session, "确定要重装 Orvanto 吗？此操作会清空所有配置、密钥、服务端文件、快捷方式和安装信息。");
  if (!go_on) return go_on.error();
  if (!*go_on) return Ending::kDeclinedUnreported;
  InstallState state;
  if (Status failed = RunStages(session, state, kReinstallStart)) return *failed;
  const Result<Ending> ended = RunInstallation(session, state, kChecksPastTheGate, started);
  if (!ended) PutBackAfterFailure(session, state);
  return ended;
}

Result<Ending> Upgrade(Session& session) {
  const auto started = std::chrono::steady_clock::now();
  Terminal& terminal = session.terminal;
  terminal.Prepare();
  if (Status refused = RequireAdmin(session)) return *refused;
  const std::string server = JoinWindowsPath({bundle::kInstallDir, bundle::kIdServer});
  if (Result<PathKind> kind = session.host.files->Kind(server); !kind || *kind != PathKind::kFile)
    return Errorf("未找到已安装的 Orvanto（%s），请直接安装", server);

  InstallState state;
  if (Status failed = RunStages(session, state, kUpgradeChecks)) return *failed;
  terminal.Kit().Section("升级进度");
  state.package_folder = session.host.system->TempDir();
  Status failed = RunStages(session, state, kUpgradeStages);
  state.package.reset();
  if (failed) {
    if (state.set_aside) {
      // Exchanged, not yet complete: the old installation comes back whole.
      PutBackAfterFailure(session, state);
    } else {
      // Not exchanged: the old installation was only read.
      if (!state.staging_dir.empty()) {
        if (Status left = RemoveInstallDirectory(session, state.staging_dir))
          terminal.Debug("无法删除目录 %s: %v", state.staging_dir, *left);
      }
      RestartServiceIfItRan(session, state);
    }
    return *failed;
  }
  terminal.Kit().Section("安装完成");
  terminal.Kit().Success("Orvanto 服务端升级完成，耗时 " + DurationText(std::chrono::steady_clock::now() - started));
  return Ending::kCompleted;
}

}  // namespace orvanto

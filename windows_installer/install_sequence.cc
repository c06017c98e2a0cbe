#include "windows_installer/install_sequence.h"

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/format.h"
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
#include "windows_installer/server_key.h"
#include "windows_installer/step_runner.h"
#include "windows_installer/version.h"
#include "windows_installer/version_gate.h"

namespace orvanto {
namespace {

// What one stage hands to the next.
struct InstallState {
  const std::string install_dir{bundle::kInstallDir};
  std::string server_address;
  std::string package_folder;  // where the temporary package is made
  // Open from before the digest check to the end of the extraction, so
  // nobody can change the bytes in between. A downloaded package goes with
  // this handle; a file the administrator named is only closed.
  std::unique_ptr<RandomAccessFile> package;
  ServerKey key;
  bool shortcut_made = false;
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
       return std::nullopt;
     }},
    {Framing::kStep, "检查安装目录",
     [](Session& s, InstallState& state) { return PrepareInstallDirectory(s, state.install_dir); }},
};

constexpr std::span<const Stage> kVersionGate = std::span(kChecks).first(1);
static_assert(kVersionGate[0].label == "检查版本");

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
    {Framing::kPlain, "登记应用", [](Session& s, InstallState& state) -> Status {
       RegisterProduct(s, state.install_dir, state.server_address);
       if (s.on_installed) s.on_installed();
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

Result<Ending> InstallWithChecks(Session& session, std::span<const Stage> checks) {
  const auto started = std::chrono::steady_clock::now();
  Terminal& terminal = session.terminal;
  terminal.Prepare();
  if (Status refused = RequireAdmin(session)) return *refused;

  InstallState state;
  if (Status failed = RunStages(session, state, checks)) return *failed;
  terminal.Kit().Section("安装进度");
  if (Status failed = RunPackageStages(session, state)) return *failed;
  terminal.Kit().Section("安装完成");
  terminal.Kit().Success("Orvanto 服务端部署完成，耗时 " + DurationText(std::chrono::steady_clock::now() - started));
  return Ending::kCompleted;
}

}  // namespace

Result<Ending> Install(Session& session) { return InstallWithChecks(session, kChecks); }

Status PassVersionGate(Session& session) {
  InstallState state;
  return RunStages(session, state, kVersionGate);
}

Result<Ending> InstallPastVersionGate(Session& session) {
  return InstallWithChecks(session, std::span(kChecks).subspan(kVersionGate.size()));
}

}  // namespace orvanto

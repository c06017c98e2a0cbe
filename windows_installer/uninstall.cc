// Removing the bundle, and removing it before installing it afresh.
#include "base/windows_path.h"
#include "windows_installer/installer.h"
#include "windows_installer/system_windows.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

constexpr std::string_view kServiceName = "Orvanto";
constexpr std::string_view kBundlePrograms[] = {"hbbr.exe", "hbbs.exe", "apiserver.exe", "control.exe",
                                                "orvanto-ctl-web.exe"};
constexpr std::string_view kRecordFile = "Orvanto安装信息.txt";

const std::string kRule(79, '=');

}  // namespace

Status Installer::UninstallInteractive() {
  configureConsole();
  if (Status refused = requireAdmin()) return refused;
  Result<bool> confirmed = confirmAction("确定要卸载 Orvanto 吗？此操作将删除所有相关文件、快捷方式和安装信息。");
  if (!confirmed) return confirmed.error();
  if (!*confirmed) {
    AppendLog("操作已取消\n");
    return std::nullopt;
  }
  if (Status failed = uninstall()) return failed;
  FinishTelemetry("success", "");
  AppendLog("\n按任意键退出...\n");
  pause();
  return std::nullopt;
}

Status Installer::Reinstall() {
  configureConsole();
  if (Status refused = requireAdmin()) return refused;
  Result<bool> confirmed =
      confirmAction("确定要重装 Orvanto 吗？此操作会清空所有配置、密钥、服务端文件、快捷方式和安装信息。");
  if (!confirmed) return confirmed.error();
  if (!*confirmed) {
    AppendLog("操作已取消\n");
    return std::nullopt;
  }
  if (Status failed = uninstall()) return Errorf("重装前卸载失败: %w", *failed);
  AppendLog("\n%s卸载完成，准备开始重新安装...%s\n", bright::kGreen, bright::kReset);
  return Install();
}

Status Installer::uninstall() const {
  AppendLog("%s正在卸载 Orvanto...%s\n", bright::kYellow, bright::kReset);
  stopOrvantoProcesses();
  if (Status failed = removeInstallArtifacts()) return failed;
  AppendLog("\n%s%s%s\n", bright::kCyan, kRule, bright::kReset);
  AppendLog("%sOrvanto 卸载完成！%s\n", bright::kGreen, bright::kReset);
  AppendLog("%s%s%s\n", bright::kCyan, kRule, bright::kReset);
  AppendLog("相关进程已停止，安装目录、桌面快捷方式和安装信息已清理。\n");
  AppendLog("%s%s%s\n", bright::kCyan, kRule, bright::kReset);
  return std::nullopt;
}

void Installer::stopOrvantoProcesses() const {
  AppendLog("停止服务: %s\n", kServiceName);
  (void)runCommand("sc", {"stop", std::string(kServiceName)});
  for (std::string_view program : kBundlePrograms) {
    AppendLog("停止进程: %s\n", program);
    (void)runCommand("taskkill", {"/F", "/IM", std::string(program)});
  }
}

Status Installer::removeInstallArtifacts() const {
  FileSystem& fs = *ProcessHost().files;
  if (Status failed = RemoveAll(fs, installDir)) return failed;
  Result<std::string> desktop = userDesktop();
  if (!desktop) return desktop.error();
  for (std::string_view name : {kShortcutName, kRecordFile})
    // A desktop file that is not there counts as deleted.
    if (Status failed = RemoveAll(fs, JoinWindowsPath({*desktop, name}))) return failed;
  return std::nullopt;
}

}  // namespace orvanto

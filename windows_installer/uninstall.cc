/*
 * Removes an installation for good, or moves it out of the way for a reinstallation. Both ways
 * stop the service and the programs first, since a file still held makes the removal or the move
 * fail, and both end in the same closing lines. A plain uninstall goes from the question through
 * RemoveBundle; a reinstallation uses SetAsideForReinstall, and RemoveReplacedInstallation deletes
 * what was set aside. A failure ends either removal before its closing lines, while the later
 * clean-up only logs service and firewall failures.
 */
#include "windows_installer/uninstall.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"
#include "windows_installer/firewall_rules.h"
#include "windows_installer/footprint.h"
#include "windows_installer/host_setup.h"
#include "windows_installer/replacement.h"

namespace orvanto {

Result<bool> ConfirmRemoval(Session& session, std::string_view question) {
  session.terminal.Prepare();
  // The rights are checked before the question, so an account without them is refused without
  // being asked.
  if (Status refused = RequireAdmin(session)) return *refused;
  Result<bool> confirmed = session.terminal.Confirm(question);
  if (!confirmed) return confirmed.error();
  if (!*confirmed) session.terminal.Print("操作已取消\n");
  return *confirmed;
}

namespace {

// The closing lines of a removal.
void PrintRemovalDone(Terminal& terminal, bool desktop_files_found, const std::string& desktop) {
  const std::string rule(bundle::kRuleWidth, '=');
  terminal.Print("\n%s%s%s\n", palette::kBrightCyan, rule, palette::kReset);
  terminal.PrintColored(palette::kBrightGreen, "Orvanto 卸载完成！");
  terminal.PrintColored(palette::kBrightCyan, rule);
  // The desktop is the running account's: run as SYSTEM by a deployment
  // tool, it is not the desktop of the administrator who installed, where
  // the record with the password may still lie.
  if (desktop_files_found) {
    terminal.Print("相关进程已停止，安装目录、桌面快捷方式和安装信息已清理。\n");
    terminal.Print("已清理的桌面: %s\n", desktop);
  } else {
    terminal.Print("相关进程已停止，安装目录已清理。\n");
    terminal.PrintColored(palette::kBrightYellow,
                          Format("桌面 %s 上没有找到快捷方式和安装信息；它们可能在安装时所用账户的桌面上，请在那里删除",
                                 desktop));
  }
  terminal.PrintColored(palette::kBrightCyan, rule);
}


}  // namespace

void RemoveReplacedInstallation(Session& session, const SetAside& aside) {
  DiscardSetAside(session, aside);
  FootprintRemoval removal;
  removal.install_dir = std::string(bundle::kInstallDir);
  if (Status failed = RemoveServerService(session, removal)) session.terminal.Debug("无法清理服务: %v", *failed);
  // With -firewall the step that follows replaces the group.
  if (!session.options.firewall) {
    if (Status failed = RemoveServerPortRules(session)) session.terminal.Debug("无法清理防火墙规则: %v", *failed);
  }
}

bool BundleServiceRunning(Session& session) {
  Result<std::optional<ServiceState>> service = session.host.services->Query(bundle::kServiceName);
  // Three things must hold in turn: the query succeeded, the service exists, and it is running.
  return service && *service && (*service)->running;
}

void StopBundlePrograms(Session& session) {
  Terminal& terminal = session.terminal;
  Processes& processes = *session.host.processes;
  // sc stop returns without waiting for the service to end, so the forced taskkill by image name
  // still follows for each program.
  terminal.Print("停止服务: %s\n", bundle::kServiceName);
  (void)processes.Run("sc", {"stop", std::string(bundle::kServiceName)});
  for (std::string_view program : bundle::kPrograms) {
    terminal.Print("停止进程: %s\n", program);
    (void)processes.Run("taskkill", {"/F", "/IM", std::string(program)});
  }
}

Status RemoveBundle(Session& session, std::string_view install_dir) {
  session.terminal.PrintColored(palette::kBrightYellow, "正在卸载 Orvanto...");
  StopBundlePrograms(session);
  FootprintRemoval cleaned;
  cleaned.install_dir = std::string(install_dir);
  if (Status failed = RemoveFootprint(session, cleaned)) return failed;
  // RemoveFootprint fails when the desktop path cannot be found, so after its success both
  // dereferences of desktop have a value.
  PrintRemovalDone(session.terminal, cleaned.desktop_files_found, **cleaned.desktop);
  return std::nullopt;
}

Result<Ending> UninstallInteractive(Session& session) {
  Result<bool> go_on =
      ConfirmRemoval(session, "确定要卸载 Orvanto 吗？此操作将删除所有相关文件、快捷方式和安装信息。");
  if (!go_on) return go_on.error();
  if (!*go_on) return Ending::kDeclined;
  if (Status failed = RemoveBundle(session, bundle::kInstallDir)) return *failed;
  return Ending::kRemoved;
}

Result<SetAside> SetAsideForReinstall(Session& session) {
  Terminal& terminal = session.terminal;
  // Read before StopBundlePrograms, after which a service that had been running could look
  // stopped.
  const bool service_was_running = BundleServiceRunning(session);
  terminal.PrintColored(palette::kBrightYellow, "正在卸载 Orvanto...");
  StopBundlePrograms(session);
  // The desktop is looked up before the move, so a failure here returns with the files still in
  // place.
  Result<std::string> desktop = UserDesktop(*session.host.system);
  if (!desktop) return Errorf("重装前卸载失败: %w", desktop.error());
  Result<SetAside> aside = SetAsideInstallation(session, bundle::kInstallDir, service_was_running);
  if (!aside) return Errorf("重装前卸载失败: %w", aside.error());
  // An entry from anywhere but the install directory counts as a desktop file: C:\orvanto alone
  // gives false and the yellow note, C:\orvanto with the record file gives true.
  const bool desktop_files_found = std::any_of(aside->entries.begin(), aside->entries.end(), [](const SetAsideEntry& entry) {
    return entry.original != bundle::kInstallDir;
  });
  PrintRemovalDone(terminal, desktop_files_found, *desktop);
  terminal.Print("\n%s卸载完成，准备开始重新安装...%s\n", palette::kBrightGreen, palette::kReset);
  return aside;
}

}  // namespace orvanto

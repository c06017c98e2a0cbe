#include "windows_installer/footprint.h"

#include <vector>

#include "base/strings.h"
#include "base/windows_path.h"
#include "platform/command_line.h"
#include "windows_installer/bundle.h"
#include "windows_installer/firewall_rules.h"
#include "windows_installer/host_setup.h"
#include "windows_installer/install_directory.h"
#include "windows_installer/product_entry.h"

namespace orvanto {
namespace {

// A desktop file of ours: files only, as a folder of that name is the
// administrator's; one that is not there counts as removed.
Status RemoveDesktopFile(Session& session, FootprintRemoval& removal, std::string_view name,
                         Status (*remove)(FileSystem&, std::string_view)) {
  Result<std::string> desktop = removal.Desktop(session);
  if (!desktop) return desktop.error();
  FileSystem& fs = *session.host.files;
  const std::string path = JoinWindowsPath({*desktop, name});
  if (Result<PathKind> kind = fs.Kind(path); kind && *kind == PathKind::kFile) removal.desktop_files_found = true;
  return remove(fs, path);
}

// Whether `program` lies inside `dir`. Both are plain paths compared as
// Windows compares them, in any letter case (the install directory is ASCII).
bool Inside(std::string_view program, std::string_view dir) {
  return StartsWith(AsciiLower(CleanWindowsPath(program)), AsciiLower(CleanWindowsPath(dir)) + "\\");
}

// The install directory first: the walk keeps what describes it while it stays.
constexpr FootprintItem kFootprint[] = {
    {"安装目录", "检查安装目录、解压文件",
     [](Session& s, FootprintRemoval& r) { return RemoveInstallDirectory(s, r.install_dir); }, false},
    {"桌面快捷方式", "创建桌面快捷方式",
     [](Session& s, FootprintRemoval& r) { return RemoveDesktopFile(s, r, bundle::kShortcutName, RemoveRegularFile); },
     true},
    // With the pending copy that a save cut short leaves beside it.
    {"安装信息", "保存安装信息",
     [](Session& s, FootprintRemoval& r) { return RemoveDesktopFile(s, r, bundle::kRecordName, RemoveWrittenFile); },
     true},
    // The uninstall runs from it and cannot remove it; it stays beside the
    // logs, and the next installation writes it over.
    {"安装程序副本", "登记应用", nullptr, false},
    // The installation's facts, in the installer's own registry key.
    {"安装记录（注册表）", "登记应用", [](Session& s, FootprintRemoval&) { return ForgetInstallationFacts(s); }, true},
    {"应用和功能条目", "登记应用", [](Session& s, FootprintRemoval&) { return UnregisterProduct(s); }, true},
    {"防火墙规则", "配置防火墙", [](Session& s, FootprintRemoval&) { return RemoveServerPortRules(s); }, false},
    // Registered by the bundle's control program, after the installation.
    {"服务", "控制台程序", RemoveServerService, false},
};

}  // namespace

Result<std::string> FootprintRemoval::Desktop(Session& session) {
  if (!desktop) desktop = UserDesktop(*session.host.system);
  return *desktop;
}

std::span<const FootprintItem> Footprint() { return kFootprint; }

Status RemoveServerService(Session& session, FootprintRemoval& removal) {
  Services& services = *session.host.services;
  Result<std::optional<ServiceState>> service = services.Query(bundle::kServiceName);
  if (!service) return service.error();
  if (!*service) return std::nullopt;
  const std::vector<std::string> words = SplitCommandLine((*service)->command_line);
  const std::string program = words.empty() ? std::string() : words.front();
  if (!Inside(program, removal.install_dir)) {
    session.terminal.Debug("服务 %s 运行的程序不在安装目录中，保留该服务: %s", bundle::kServiceName,
                           (*service)->command_line);
    return std::nullopt;
  }
  return services.Delete(bundle::kServiceName);
}

Status RemoveFootprint(Session& session, FootprintRemoval& removal) {
  Status first;
  const auto remove = [&](const FootprintItem& item) -> Status {
    if (item.remove == nullptr) return std::nullopt;
    Status failed = item.remove(session, removal);
    // The first is the run's error; the others would go unsaid.
    if (failed && first) session.terminal.Debug("无法清理%s: %v", item.what, *failed);
    if (failed && !first) first = failed;
    return failed;
  };
  bool directory_stays = false;
  const std::span<const FootprintItem> items = Footprint();
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    if (item->describes_installation) continue;
    Status failed = remove(*item);
    if (failed && &*item == &items.front()) directory_stays = true;
  }
  if (directory_stays) return first;
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    if (item->describes_installation) (void)remove(*item);
  }
  return first;
}

}  // namespace orvanto

#include "windows_installer/host_setup.h"

#include "base/strings.h"
#include "base/windows_path.h"
#include "windows_installer/bundle.h"

namespace orvanto {

Status RequireAdmin(Session& session) {
  if (session.host.system->IsUserAnAdmin()) return std::nullopt;
  return Error("此程序需要以管理员身份运行");
}

Result<std::string> UserDesktop(System& system) {
  if (Result<std::string> shell = system.DesktopDir()) return shell;
  const std::string profile = system.GetEnv("USERPROFILE").value_or("");
  if (profile.empty()) return Error("无法获取用户桌面路径");
  return JoinWindowsPath({profile, "Desktop"});
}

Result<std::string> MakeUserDesktop(Session& session) {
  Result<std::string> desktop = UserDesktop(*session.host.system);
  if (!desktop) return desktop;
  if (Status failed = session.host.files->MakeDir(*desktop)) return *failed;
  return desktop;
}

Status ExtendSearchPath(Session& session, std::string_view install_dir) {
  System& system = *session.host.system;
  const std::string path = system.GetEnv("PATH").value_or("");
  // The install directory is plain ASCII, and no other character lower-cases
  // to one of its letters, so ASCII lower-casing finds exactly what full
  // Unicode lower-casing would.
  if (AsciiLower(path).find(AsciiLower(install_dir)) != std::string::npos) return std::nullopt;
  return system.SetEnv("PATH", path + ";" + std::string(install_dir));
}

Result<bool> CreateDesktopShortcut(Session& session, std::string_view install_dir) {
  Result<std::string> desktop = UserDesktop(*session.host.system);
  if (!desktop) return desktop.error();
  FileSystem& fs = *session.host.files;
  if (Status failed = fs.MakeDir(*desktop)) {
    session.terminal.Debug("创建快捷方式失败: %v", *failed);
    return false;
  }
  const std::string shortcut = JoinWindowsPath({*desktop, bundle::kShortcutName});
  const std::string target = JoinWindowsPath({install_dir, bundle::kControlProgram});
  const std::string workdir = WindowsDirName(target);
  // A shortcut an earlier installation left would pass for this one's. A
  // folder (or link) of its name is not ours: it stays, and no shortcut is made.
  if (Status stale = RemoveRegularFile(fs, shortcut)) {
    session.terminal.Debug("创建快捷方式失败: %v", *stale);
    return false;
  }
  if (Status failed = session.host.system->SaveShortcut(shortcut, target, workdir)) {
    session.terminal.Debug("创建快捷方式失败: %v", *failed);
    return false;
  }
  // Only a shortcut that is there counts as made.
  if (Result<PathKind> kind = fs.Kind(shortcut); !kind || *kind != PathKind::kFile) {
    session.terminal.Debug("创建快捷方式失败: 未找到 %s", shortcut);
    return false;
  }
  return true;
}

}  // namespace orvanto

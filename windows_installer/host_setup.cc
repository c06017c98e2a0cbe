#include "windows_installer/host_setup.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/windows_path.h"
#include "windows_installer/bundle.h"

namespace orvanto {
namespace {

// The quote characters PowerShell accepts as single quotes.
constexpr std::string_view kSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::string DoubleSingleQuotes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool quote = false;
    for (std::string_view q : kSingleQuotes) {
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        quote = true;
        break;
      }
    }
    if (!quote) out += text[i++];
  }
  return out;
}

}  // namespace

Status RequireAdmin(Session& session) {
  if (session.host.system->IsUserAnAdmin()) return std::nullopt;
  return Error("此程序需要以管理员身份运行");
}

Result<std::string> UserDesktop(System& system) {
  const std::string profile = system.GetEnv("USERPROFILE").value_or("");
  if (profile.empty()) return Error("无法获取用户桌面路径");
  return JoinWindowsPath({profile, "Desktop"});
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

std::string ShortcutScript(std::string_view shortcut, std::string_view target, std::string_view workdir) {
  return Format(
      "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('%s');$s.TargetPath='%s';"
      "$s.WorkingDirectory='%s';$s.Save()",
      DoubleSingleQuotes(shortcut), DoubleSingleQuotes(target), DoubleSingleQuotes(workdir));
}

Result<bool> CreateDesktopShortcut(Session& session, std::string_view install_dir) {
  Result<std::string> desktop = UserDesktop(*session.host.system);
  if (!desktop) return desktop.error();
  const std::string shortcut = JoinWindowsPath({*desktop, bundle::kShortcutName});
  const std::string target = JoinWindowsPath({install_dir, bundle::kControlProgram});
  const std::string workdir = WindowsDirName(target);
  const CommandResult run =
      session.host.processes->Run("powershell", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                                 ShortcutScript(shortcut, target, workdir)});
  if (run.error) {
    session.terminal.Debug("创建快捷方式失败: %v", *run.error);
    return false;
  }
  // PowerShell can end well without having saved anything.
  if (Result<PathKind> kind = session.host.files->Kind(shortcut); !kind || *kind != PathKind::kFile) {
    session.terminal.Debug("创建快捷方式失败: 未找到 %s", shortcut);
    return false;
  }
  return true;
}

}  // namespace orvanto

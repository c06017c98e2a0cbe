/*
 * Does the installer's work on Windows by running system commands through the host and searching
 * their text output. Missing administrator rights, a running server or a port in use come back as
 * errors that name the reason. A process or port check whose command fails is logged and counts as
 * passed, and a shortcut that cannot be created is logged too.
 */
#include "windows_installer/system_windows.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/windows_path.h"
#include "windows_installer/installer.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

// Both ends are included. The message in checkPorts spells the range out, so a change here needs
// one there.
constexpr int kFirstPort = 21114;
constexpr int kLastPort = 21119;

// The quote characters PowerShell accepts as single quotes.
constexpr std::string_view kSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// Inside a PowerShell single-quoted string two quotes stand for one, so O'Brien becomes O''Brien.
// Each quote is doubled with itself, and the index moves on by its full UTF-8 length, three bytes
// for the curly ones. Other bytes are copied singly, which keeps multi-byte characters whole.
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

CommandResult runCommand(std::string_view name, const std::vector<std::string>& args) {
  return ProcessHost().processes->Run(name, args);
}

Result<std::string> userDesktop() {
  // An unset variable and an empty one are treated alike, since neither gives a folder to join to.
  const std::string profile = ProcessHost().system->GetEnv("USERPROFILE").value_or("");
  if (profile.empty()) return Error("无法获取用户桌面路径");
  return JoinWindowsPath({profile, "Desktop"});
}

// The paths stand in single-quoted strings, where PowerShell expands no variables, so a $ in a
// folder name stays as it is and only quotes need doubling.
std::string ShortcutScript(std::string_view shortcut, std::string_view target, std::string_view workdir) {
  return Format(
      "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('%s');$s.TargetPath='%s';"
      "$s.WorkingDirectory='%s';$s.Save()",
      DoubleSingleQuotes(shortcut), DoubleSingleQuotes(target), DoubleSingleQuotes(workdir));
}

void Installer::configureConsole() const {
  (void)runCommand("cmd", {"/C", "mode con: cols=120 lines=30"});
  ProcessHost().console->EnableUtf8AndEscapes();
}

Status Installer::requireAdmin() const {
  if (ProcessHost().system->IsUserAnAdmin()) return std::nullopt;
  return Error("此程序需要以管理员身份运行");
}

Status Installer::updateProcessPath() const {
  System& system = *ProcessHost().system;
  const std::string path = system.GetEnv("PATH").value_or("");
  // The install directory is plain ASCII, and no other character lower-cases
  // to one of its letters, so ASCII lower-casing finds exactly what full
  // Unicode lower-casing would.
  if (AsciiLower(path).find(AsciiLower(installDir)) != std::string::npos) return std::nullopt;
  return system.SetEnv("PATH", path + ";" + installDir);
}

Status Installer::createDesktopShortcut() const {
  Result<std::string> desktop = userDesktop();
  if (!desktop) return desktop.error();
  const std::string shortcut = JoinWindowsPath({*desktop, kShortcutName});
  const std::string target = JoinWindowsPath({installDir, kControlProgram});
  // Taken from the program's path, so it stays the program's own folder even if kControlProgram
  // names a subfolder.
  const std::string workdir = WindowsDirName(target);
  const CommandResult run = runCommand(
      "powershell", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", ShortcutScript(shortcut, target, workdir)});
  if (run.error) debugLog("创建快捷方式失败: %v", *run.error);
  return std::nullopt;
}

Status Installer::checkRunningProcesses() const {
  const CommandResult run = runCommand("tasklist", {});
  if (run.error) {
    debugLog("检查进程失败: %v", *run.error);
    return std::nullopt;
  }
  // Lower-cased because the names searched for are in lower case: a process listed as HBBS.EXE is
  // found too.
  const std::string listing = AsciiLower(run.output);
  if (listing.find("hbbr.exe") != std::string::npos || listing.find("hbbs.exe") != std::string::npos)
    return Error("检测到 Orvanto 服务器程序正在运行，请先停止运行中的服务器程序");
  return std::nullopt;
}

Status Installer::checkPorts() const {
  const CommandResult run = runCommand("netstat", {"-an"});
  if (run.error) {
    debugLog("检查端口失败: %v", *run.error);
    return std::nullopt;
  }
  // Ports are tried in rising order, so the lowest one found is reported. Port numbers end at
  // 65535, so a five-digit number after the colon cannot be the start of a longer one.
  for (int port = kFirstPort; port <= kLastPort; ++port)
    if (run.output.find(Format(":%d", port)) != std::string::npos)
      return Errorf("端口 %d 已被占用，请确保端口 21114-21119 未被其他程序使用", port);
  return std::nullopt;
}

}  // namespace orvanto

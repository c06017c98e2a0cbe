// The installer's operations on the Windows host: the console, the
// administrator test, external programs, the desktop, PATH, the shortcut,
// and the checks for running servers and busy ports.
#ifndef ORVANTO_WINDOWS_INSTALLER_SYSTEM_WINDOWS_H_
#define ORVANTO_WINDOWS_INSTALLER_SYSTEM_WINDOWS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace orvanto {

inline constexpr std::string_view kShortcutName = "Orvanto控制台.lnk";
inline constexpr std::string_view kControlProgram = "control.exe";

// Runs a program and returns what it printed (both streams) and how it ended.
CommandResult runCommand(std::string_view name, const std::vector<std::string>& args);

// The "Desktop" folder under USERPROFILE; no other source is consulted.
Result<std::string> userDesktop();

// The PowerShell script that makes the shortcut. Each path sits inside
// single quotes, so every character PowerShell reads as a single quote
// (' and U+2018..U+201B) is doubled.
std::string ShortcutScript(std::string_view shortcut, std::string_view target, std::string_view workdir);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_SYSTEM_WINDOWS_H_

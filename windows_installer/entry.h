// The entry point: the command line in, one flow run, the exit status out.
#ifndef ORVANTO_WINDOWS_INSTALLER_ENTRY_H_
#define ORVANTO_WINDOWS_INSTALLER_ENTRY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "windows_installer/terminal.h"

namespace orvanto {

struct InstallOptions;
struct InstallerSettings;

// `args` holds the program path first, as the process was started. Runs on
// the services of `host`; returns the process's exit status.
int RunEntryPoint(const std::vector<std::string>& args, const InstallerSettings& settings, const Host& host);

// The "--debug=" scan over every argument after the program name, whether the
// option parser read it or not: the last one decides, and each prints whether
// its code was accepted. Returns the debug switch.
bool DecideDebugSwitch(Terminal& terminal, bool debug_flag, const std::vector<std::string>& args,
                       std::string_view debug_code);

// Prints the red line and returns exit status 1 when the options are
// refused; nothing when they pass. `installs`: the run installs (install or
// reinstall).
std::optional<int> RefuseInvalidOptions(Terminal& terminal, const InstallOptions& options, bool installs);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_ENTRY_H_

// The per-run record on which every flow and step operates.
#ifndef ORVANTO_WINDOWS_INSTALLER_INSTALLER_H_
#define ORVANTO_WINDOWS_INSTALLER_INSTALLER_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "windows_installer/node_selector.h"
#include "windows_installer/options.h"
#include "windows_installer/settings.h"

namespace orvanto {

inline constexpr std::string_view kInstallDir = "C:\\orvanto";

class Installer {
 public:
  Installer(const InstallOptions& options, bool debug_on, NodeSelector selector,
            InstallerSettings settings);

  const bool debug;
  const bool force;
  const std::string networkMode;
  const std::string customDomain;
  const std::string installDir{kInstallDir};
  NodeSelector nodeSelector;
  // The built-in settings this run uses.
  const InstallerSettings settings;

  // With the debug switch on: a blank line, then a bright white line with
  // "[DEBUG] ", the local time and the message. With it off: nothing, and
  // the values are not even formatted.
  template <typename... Args>
  void debugLog(std::string_view format, const Args&... args) const {
    if (debug) debugLogList(format, {FormatArg(args)...});
  }
  void debugLogList(std::string_view format, std::initializer_list<FormatArg> args) const;

  // The three flows; each returns the error that ends it, or none.
  Status Install();
  Status UninstallInteractive();
  Status Reinstall();

  // The version gate: an error only when the service names a newer version.
  Status checkVersion() const;

  // The Windows host.
  void configureConsole() const;
  Status requireAdmin() const;
  Status updateProcessPath() const;
  Status createDesktopShortcut() const;

  // Checks before anything is written. The two detection checks pass when
  // their Windows tool cannot run.
  Status checkRunningProcesses() const;
  Status checkPorts() const;
  // Creates `dir`, or empties it after confirmation (or with -force).
  Status checkInstallDirectory(std::string_view dir) const;

  // The server address. Discovery: the first public address endpoint that
  // answers with an IPv4 address; the machine's LAN addresses (never an
  // error, possibly none).
  Result<std::string> getPublicIP() const;
  std::vector<std::string> getLocalIPs() const;
  // The address from the preset mode, or from the menu with a confirmation.
  Result<std::string> configureNetwork() const;
  Result<std::string> selectLocalIP() const;
  Result<std::string> validateCustomHost() const;
};

Installer NewInstaller(const InstallOptions& options, bool debug, NodeSelector selector,
                       InstallerSettings settings);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALLER_H_

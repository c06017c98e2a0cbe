// The per-run record on which every flow and step operates.
#ifndef ORVANTO_WINDOWS_INSTALLER_INSTALLER_H_
#define ORVANTO_WINDOWS_INSTALLER_INSTALLER_H_

#include <chrono>
#include <functional>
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
// The package's name in the temporary directory while it is fetched and unpacked.
inline constexpr std::string_view kPackageFileName = "orvanto-installer-package.zip";

// What the installation record holds.
struct InstallRecord {
  std::string installDir;
  std::string serverAddress;
  std::string keyPath;
  std::string keyContent;
  std::string webPassword;
  std::string docsUrl;
  std::string savedAt;  // local YYYY-MM-DD HH:MM:SS
};

// The record file's text: UTF-8, every line ended by a line feed alone.
std::string InstallRecordText(const InstallRecord& record);

// The ID server's public key: where it lies, and its text (empty when the
// server wrote none).
struct GeneratedKey {
  std::string path;
  std::string content;
};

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

  // The install sequence's parts.
  // Frames one step with its start line, telemetry record and done or
  // failed line; returns the action's error unchanged.
  Status runStep(std::string_view label, const std::function<Status()>& action);
  // Accepted or not, or the read error.
  Result<bool> showLicenseAgreement() const;
  // Fetch, unpack, configure, key and record; the package file is deleted
  // however it ends.
  Status installFiles(const std::string& serverAddress);

  // Removal, shared by the uninstall and reinstall flows.
  Status uninstall() const;
  void stopOrvantoProcesses() const;
  Status removeInstallArtifacts() const;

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

  // Fetches the package into destPath: nodes in candidate order, three
  // attempts each, then the default node when no candidate was left.
  Status downloadFileWithRetry(std::string_view packageFile, const std::string& destPath);
  // One GET saved into destPath.
  Status downloadOne(const std::string& address, const std::string& destPath) const;
  // The pause before a retry; tests shorten it.
  std::chrono::milliseconds retryPause{2000};

  // Finishing the installation.
  Status updateConfig(std::string_view serverAddress) const;
  // The start error when the ID server cannot run; otherwise the key,
  // possibly empty.
  Result<GeneratedKey> generatePublicKey() const;
  Status saveInstallInfo(std::string_view serverAddress, std::string_view keyPath,
                         std::string_view keyContent) const;
  void printComplete(std::string_view serverAddress, std::string_view keyPath,
                     std::string_view keyContent) const;
  // How long the ID server gets to write its key, and how often it is looked for.
  std::chrono::milliseconds keyWaitLimit{60000};
  std::chrono::milliseconds keyPollInterval{1000};
};

Installer NewInstaller(const InstallOptions& options, bool debug, NodeSelector selector,
                       InstallerSettings settings);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALLER_H_

#include "windows_installer/installer.h"

#include <chrono>

#include "base/local_time.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"

namespace orvanto {

Installer::Installer(const InstallOptions& options, bool debug_on, NodeSelector selector,
                     InstallerSettings installer_settings)
    : debug(debug_on),
      force(options.force),
      networkMode(options.networkMode),
      customDomain(options.customDomain),
      nodeSelector(std::move(selector)),
      settings(std::move(installer_settings)) {}

Installer NewInstaller(const InstallOptions& options, bool debug, NodeSelector selector,
                       InstallerSettings settings) {
  return Installer(options, debug, std::move(selector), std::move(settings));
}

void Installer::debugLogList(std::string_view format, std::initializer_list<FormatArg> args) const {
  if (!debug) return;
  const std::string stamp = LocalTimestampText(std::chrono::system_clock::now());
  AppendLog("\n%s[DEBUG] %s - %s%s\n", bright::kWhite, stamp, FormatList(format, args), bright::kReset);
}

// The flows are not built yet: each refuses plainly, so no run can pass for
// a completed one.
Status Installer::Install() { return Error("安装流程尚未构建（not built yet）"); }
Status Installer::UninstallInteractive() { return Error("卸载流程尚未构建（not built yet）"); }
Status Installer::Reinstall() { return Error("重装流程尚未构建（not built yet）"); }

}  // namespace orvanto

// Removing the bundle, and removing it before installing it afresh.
#ifndef ORVANTO_WINDOWS_INSTALLER_UNINSTALL_H_
#define ORVANTO_WINDOWS_INSTALLER_UNINSTALL_H_

#include <string_view>

#include "base/error.h"
#include "windows_installer/replacement.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the session. Asks, then stops the bundle's service and programs and
// removes the install directory, the shortcut and the record file. Gives:
// the first removal that failed, Ending::kRemoved, or Ending::kDeclined.
Result<Ending> UninstallInteractive(Session& session);

// Each removing flow begins the same way: the console, the rights, the
// question. Gives: whether to go on, or the refusal or read error.
Result<bool> ConfirmRemoval(Session& session, std::string_view question);

// A reinstallation's removal: the uninstall's lines, the programs stopped,
// but the old installation set aside (SetAsideInstallation) rather than
// deleted. Gives: what was set aside, or the failure wrapped as
// "重装前卸载失败: ..." with nothing moved.
Result<SetAside> SetAsideForReinstall(Session& session);

// The reinstallation's new installation is in place: what was set aside is
// deleted, with what of the old footprint was kept until now and is not the
// new one's (the service, when it runs a program of the install directory;
// the firewall rules, unless -firewall replaces them). Failures are debug
// lines.
void RemoveReplacedInstallation(Session& session, const SetAside& aside);

// Whether the bundle's service is there and running (or starting); a
// service manager that cannot say counts as no.
bool BundleServiceRunning(Session& session);

// Stops the bundle's service and ends its programs, a line for each; what is
// not there, or will not stop, is passed over.
void StopBundlePrograms(Session& session);

// The removal itself, with its closing lines; shared by both flows.
Status RemoveBundle(Session& session, std::string_view install_dir);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_UNINSTALL_H_

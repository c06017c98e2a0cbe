// Removing the bundle, and removing it before installing it afresh.
#ifndef ORVANTO_WINDOWS_INSTALLER_UNINSTALL_H_
#define ORVANTO_WINDOWS_INSTALLER_UNINSTALL_H_

#include <string_view>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the session. Asks, then stops the bundle's service and programs and
// removes the install directory, the shortcut and the record file. Gives:
// the first removal that failed, Ending::kRemoved, or Ending::kDeclined.
Result<Ending> UninstallInteractive(Session& session);

// Takes: the session. Asks, passes the version gate, removes as the
// uninstall does, then installs without asking the gate again. Gives: the
// gate's error (nothing removed), the removal's (wrapped) or the
// installation's ending; Ending::kDeclinedUnreported after a decline.
Result<Ending> Reinstall(Session& session);

// Stops the bundle's service and ends its programs, a line for each; what is
// not there, or will not stop, is passed over.
void StopBundlePrograms(Session& session);

// The removal itself, with its closing lines; shared by both flows.
Status RemoveBundle(Session& session, std::string_view install_dir);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_UNINSTALL_H_

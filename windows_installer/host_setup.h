// What the installer asks of the Windows host around the installation: the
// administrator's rights, the desktop folder, its own search path and the
// desktop shortcut to the control program.
#ifndef ORVANTO_WINDOWS_INSTALLER_HOST_SETUP_H_
#define ORVANTO_WINDOWS_INSTALLER_HOST_SETUP_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/system.h"
#include "windows_installer/session.h"

namespace orvanto {

// Gives: an error unless the installer runs with administrator rights.
Status RequireAdmin(Session& session);

// The desktop as the shell knows it (redirected, or moved into OneDrive);
// where the shell cannot say, the "Desktop" folder under USERPROFILE.
Result<std::string> UserDesktop(System& system);

// UserDesktop, made when it is missing: a profile that nobody ever logged on
// to interactively (SYSTEM's, under a deployment tool) usually has none.
Result<std::string> MakeUserDesktop(Session& session);

// Takes: the install directory. Gives: the installer's own PATH (and so that
// of the programs it starts) with the directory at its end, unless it is
// already there in any letter case.
Status ExtendSearchPath(Session& session, std::string_view install_dir);

// Takes: the install directory. Makes the desktop shortcut to its control
// program afresh: a file of the shortcut's name is removed first, a folder of
// that name is left and no shortcut made. Gives: whether this run's shortcut
// is there, a debug line when it is not; an error only when there is no
// desktop.
Result<bool> CreateDesktopShortcut(Session& session, std::string_view install_dir);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_HOST_SETUP_H_

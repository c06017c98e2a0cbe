// The install directory must exist and be empty before the bundle is unpacked.
#ifndef ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_
#define ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_

#include <string_view>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the directory, and -force from the session's options. Creates it
// when it is missing; empties it after the administrator's confirmation (at
// once with -force). Gives: the cancellation, the read error, or the first
// entry that could not be removed.
Status PrepareInstallDirectory(Session& session, std::string_view dir);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_

// The install directory must exist, be empty and be reachable by
// administrators alone before the bundle is unpacked.
#ifndef ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_
#define ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_

#include <string_view>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the directory, and -force from the session's options. Creates it
// administrators-only when it is missing. One that holds files is emptied
// after the administrator's confirmation (at once with -force). One that
// is not administrators-only (IsAdminOnly), or a link of that name, is
// removed, the same way once it is empty, and made anew administrators-only;
// a link goes as a link, what it points to is left alone. Gives: the
// cancellation, the creation, listing or read error, or the first entry or
// directory that could not be removed.
Status PrepareInstallDirectory(Session& session, std::string_view dir);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_

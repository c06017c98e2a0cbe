// The install directory must exist, be empty and be reachable by
// administrators alone before the bundle is unpacked; and it goes with the
// uninstall the way its trust allows.
#ifndef ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_
#define ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the directory, and -force from the session's options. Creates it
// administrators-only when it is missing. What is there is asked about
// first (at once with -force, refused under -y without it) when it holds
// files or is a link, junction or mount point; then:
// - an administrators-only directory (IsAdminOnly) is emptied and kept;
// - any other directory is set aside (SetAsideDirectory) and the set-aside
//   tree removed through handles, then a fresh administrators-only one is
//   made in its place. What will not go is put back and fails it. One that
//   cannot be set aside (a file held open inside) is emptied where it is,
//   through handles, then removed and made anew;
// - a link goes as the link, what it points to left alone, and a fresh
//   directory is made.
// Gives: the cancellation, the creation, listing, read or rename error, or
// the first entry that could not be removed.
Status PrepareInstallDirectory(Session& session, std::string_view dir);

// Takes: the directory, which is there. Renames it, in one step on its
// volume, to a name of this run's own beside it (bundle::kSetAsideFormat),
// trying the next name while one is taken. Nothing inside is walked, so
// nothing planted inside is followed. Gives: the new name, or the rename's
// error.
Result<std::string> SetAsideDirectory(Session& session, std::string_view dir);

// Takes: the directory. Removes it by its trust: an administrators-only one
// where it is, any other set aside first and then removed through handles
// (where it is when it cannot be set aside; what will not go is put back),
// a link as the link; a missing one is no error. Gives: the first failure.
Status RemoveInstallDirectory(Session& session, std::string_view dir);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALL_DIRECTORY_H_

// The installation from the first check to its completion line, as an
// ordered list of stages.
#ifndef ORVANTO_WINDOWS_INSTALLER_INSTALL_SEQUENCE_H_
#define ORVANTO_WINDOWS_INSTALLER_INSTALL_SEQUENCE_H_

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the whole session. Runs every stage in order; the first error ends
// the installation and nothing done before it is undone. The temporary
// package is deleted however the package stages end. Gives: that error, or
// after the summary and the completion line, Ending::kCompleted.
Result<Ending> Install(Session& session);

// Takes: the session. Asks, passes the version gate, opens a named package
// file, sets the old installation aside with the uninstall's lines, then
// installs without asking the gate again; the old installation goes once
// the new one is in place, and comes back when it fails. Gives: the gate's
// or the package's error (nothing removed), the removal's (wrapped) or the
// installation's ending; Ending::kDeclinedUnreported after a decline.
Result<Ending> Reinstall(Session& session);

// Takes: the session, on a machine with an installation. Checks as an
// installation does but for the running server, keeps the installation's
// address, unpacks the new bundle beside the old one while the old server
// runs, then stops it, carries the key pair, configuration and data into
// the new bundle, exchanges the two by renames and lets the old go. A
// failure before the exchange leaves the installation as it was (its
// service started again if it ran); one after it puts the old installation
// back. Gives: that error, or after the summary, Ending::kCompleted.
Result<Ending> Upgrade(Session& session);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALL_SEQUENCE_H_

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

// The installation's first step alone, the version gate, with its step
// lines: for a reinstall, which asks it before it removes anything. Gives:
// the gate's error when a newer installer exists.
Status PassVersionGate(Session& session);

// Takes: the session, on a machine with an installation. Checks as an
// installation does but for the running server, keeps the installation's
// address, unpacks the new bundle beside the old one while the old server
// runs, then stops it, carries the key pair, configuration and data into
// the new bundle, exchanges the two by renames and lets the old go. A
// failure before the exchange leaves the installation as it was (its
// service started again if it ran); one after it puts the old installation
// back. Gives: that error, or after the summary, Ending::kCompleted.
Result<Ending> Upgrade(Session& session);

// Install for a run that has passed the version gate already: everything
// else as Install does, the gate not asked again.
Result<Ending> InstallPastVersionGate(Session& session);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALL_SEQUENCE_H_

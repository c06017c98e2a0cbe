// Checks of the machine before anything is written: no server of the bundle
// may be running and none of its ports may be in use. Each check passes when
// its Windows tool cannot run.
#ifndef ORVANTO_WINDOWS_INSTALLER_MACHINE_CHECKS_H_
#define ORVANTO_WINDOWS_INSTALLER_MACHINE_CHECKS_H_

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Gives: an error when tasklist names the ID or the relay server.
Status CheckRunningProcesses(Session& session);

// Gives: an error naming the first of the bundle's ports that netstat lists.
Status CheckPorts(Session& session);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_MACHINE_CHECKS_H_

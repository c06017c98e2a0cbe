// The server's configuration: the chosen address in place of the one the
// bundle ships with.
#ifndef ORVANTO_WINDOWS_INSTALLER_CONFIGURATION_H_
#define ORVANTO_WINDOWS_INSTALLER_CONFIGURATION_H_

#include <string_view>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the install directory and the server address. Replaces every
// placeholder address in the configuration file. Gives: the read or write
// error; a missing file is a notice, not a failure.
Status UpdateConfiguration(Session& session, std::string_view install_dir, std::string_view server_address);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_CONFIGURATION_H_

// What makes a server itself, which an upgrade keeps: the key pair its
// clients trust, its configuration with its address, and the data its
// programs wrote beside the bundle's files.
#ifndef ORVANTO_WINDOWS_INSTALLER_SERVER_IDENTITY_H_
#define ORVANTO_WINDOWS_INSTALLER_SERVER_IDENTITY_H_

#include <string_view>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the installation's directory and a directory the new bundle was
// unpacked into. Copies into the new one the key pair and the
// configuration (over the bundle's own), and every file and folder of the
// installation that the bundle does not hold; the bundle's files win over
// the old ones of the same name. The installation itself is only read. Links
// and junctions are not followed nor copied. Gives: the first failure.
Status CarryServerIdentity(Session& session, std::string_view installed, std::string_view unpacked);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_SERVER_IDENTITY_H_

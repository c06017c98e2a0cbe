// The version gate: the publisher's service names the newest installer, and
// an older one stops before it changes anything.
#ifndef ORVANTO_WINDOWS_INSTALLER_VERSION_GATE_H_
#define ORVANTO_WINDOWS_INSTALLER_VERSION_GATE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the service's address from the settings. Gives: an error only when
// the service clearly names a newer version (after printing where to get it);
// every other outcome lets the installation go on.
Status CheckVersion(Session& session);

// Each dot-separated part as a signed 64-bit number; a part that is not an
// optional sign and digits only, or does not fit, counts as 0.
std::vector<int64_t> ParseVersionParts(std::string_view text);

// -1 when a is older than b, 0 when equal (2.0 equals 2.0.0), 1 when newer.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_VERSION_GATE_H_

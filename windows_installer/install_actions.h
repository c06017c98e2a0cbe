// Actions of the installation that stand on their own: the version gate and
// the install directory check.
#ifndef ORVANTO_WINDOWS_INSTALLER_INSTALL_ACTIONS_H_
#define ORVANTO_WINDOWS_INSTALLER_INSTALL_ACTIONS_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvanto {

// Each dot-separated part as a signed 64-bit number; a part that is not an
// optional sign and digits only, or does not fit, counts as 0.
std::vector<int64_t> parseVersionParts(std::string_view text);

// -1 when a is older than b, 0 when equal (2.0 equals 2.0.0), 1 when newer.
int compareVersion(std::string_view a, std::string_view b);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALL_ACTIONS_H_

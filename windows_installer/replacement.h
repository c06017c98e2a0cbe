// An installation replaced all or nothing: the installation on this machine
// set aside while another takes its place, then put back when that fails or
// is cut short (at the next run, whatever it does), or deleted once the new
// one is complete.
#ifndef ORVANTO_WINDOWS_INSTALLER_REPLACEMENT_H_
#define ORVANTO_WINDOWS_INSTALLER_REPLACEMENT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// One entry set aside: where it was and where it is now.
struct SetAsideEntry {
  std::string original;
  std::string aside;
  bool operator==(const SetAsideEntry&) const = default;
};

// What a replacement under way has set aside, as recorded (in the order of
// setting aside: the install directory, then the desktop files), and whether
// the service ran before the programs were stopped.
struct SetAside {
  std::vector<SetAsideEntry> entries;
  bool service_was_running = false;
  bool operator==(const SetAside&) const = default;
};

// Takes: the install directory, whether the service ran. Sets aside, by
// renames alone, the install directory and the desktop shortcut and record
// that are there (the rest of the footprint stays until the end), each
// recorded in the registry before it is moved. A failure puts back what was
// moved. Gives: what was set aside, or why nothing was.
Result<SetAside> SetAsideInstallation(Session& session, std::string_view install_dir, bool service_was_running);

// Takes: what was set aside. Removes whatever stands at the original names
// now (the install directory by its trust), renames each entry back, starts
// the service again when it ran, and forgets the record. Gives: the first
// failure (the record is then kept, for the next run to try again).
Status PutBackInstallation(Session& session, const SetAside& aside);

// The replacement is complete: the record is forgotten first (so that no
// later run puts the old installation back over the new one), then what was
// set aside is deleted; a failure there is a debug line.
void DiscardSetAside(Session& session, const SetAside& aside);

// What an earlier run recorded and did not finish, if anything.
Result<std::optional<SetAside>> UnfinishedReplacement(Session& session);

// At the start of every run that holds the machine lock: an installation an
// earlier run set aside and did not finish replacing (Ctrl+C, a closed
// window, a killed process, a power cut) is put back, with the yellow line
// that says so. A failure is a debug line; the record stays for a later run.
void RecoverUnfinishedReplacement(Session& session);

// The yellow line of an installation put back.
inline constexpr std::string_view kPutBackLine = "重装未完成，已恢复原有安装";

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_REPLACEMENT_H_

// What an installation leaves on the machine, listed once: each item with
// the stage that makes it and how it is removed. The uninstall (and the
// reinstall's removal) walks this list backwards; nothing else names what it
// removes.
#ifndef ORVANTO_WINDOWS_INSTALLER_FOOTPRINT_H_
#define ORVANTO_WINDOWS_INSTALLER_FOOTPRINT_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// What a removal learns as it walks.
struct FootprintRemoval {
  std::string install_dir;
  // The running account's desktop, looked up when first needed.
  std::optional<Result<std::string>> desktop;
  // Whether any of the desktop files was there.
  bool desktop_files_found = false;

  Result<std::string> Desktop(Session& session);
};

struct FootprintItem {
  std::string_view what;
  // The stage of the installation, or the program, that makes it.
  std::string_view made_by;
  // Removes it; what is not there is no error. Null for what stays.
  Status (*remove)(Session& session, FootprintRemoval& removal);
  // It points at the installed server (the shortcut to its program, the
  // record of its key, the entry that removes it), so it goes only once the
  // install directory has: a removal that fails there leaves the way back
  // to what remains, and the entry to run the uninstall again.
  bool describes_installation;
};

// In the order of making.
std::span<const FootprintItem> Footprint();

// Walks the footprint backwards: first what stands on its own, down to the
// install directory, then, once that is gone, what describes it. A failure
// does not stop the walk, except that a directory that stays keeps what
// describes it. Gives: the first failure.
Status RemoveFootprint(Session& session, FootprintRemoval& removal);

// The service's removal, for tests: deleted through the service control
// manager only when the program it runs lies inside the install directory
// (one elsewhere is not ours: left, with a debug line).
Status RemoveServerService(Session& session, FootprintRemoval& removal);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_FOOTPRINT_H_

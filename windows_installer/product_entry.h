// The installation as Windows lists it among installed programs: the entry
// under the Uninstall key that Apps & Features and deployment tools read,
// and the copy of the installer that its uninstall commands run.
#ifndef ORVANTO_WINDOWS_INSTALLER_PRODUCT_ENTRY_H_
#define ORVANTO_WINDOWS_INSTALLER_PRODUCT_ENTRY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/registry.h"
#include "windows_installer/session.h"

namespace orvanto {

// What the entry says.
struct ProductEntry {
  std::string install_dir;
  std::string kept_installer;  // the kept copy's full path
  std::string docs_url;
  std::string install_date;  // local YYYYMMDD
  uint64_t size_bytes = 0;   // the install directory's files
};

// The entry's values, in the order they are written.
std::vector<RegistryValue> ProductEntryValues(const ProductEntry& entry);

// Takes: the installer's data folder (admin-only). Copies the running
// installer there, whole or not at all, unless it is that copy. Gives: the
// copy's path, or why there is none.
Result<std::string> KeepInstallerCopy(Session& session, std::string_view data_folder);

// What an installation was made with.
struct InstallationFacts {
  std::string server_address;
  // "cloud", "lan", "domain", "interactive" as telemetry names them; empty
  // where it is not known (an address read from a record file).
  std::string network_mode;
};

// Takes: the install directory and the facts it was made with.
// Keeps the installer's copy in its data folder, records the installation's
// facts (the address and the network mode, for a later upgrade) and writes
// the entry (in the 64-bit view) afresh. Nothing here undoes the
// installation: what fails is one yellow line and the run goes on. An entry
// is never written without the copy its commands run.
void RegisterProduct(Session& session, std::string_view install_dir, const InstallationFacts& facts);

// Removes the entry; none there is no error.
Status UnregisterProduct(Session& session);

// The facts recorded by the installation on this machine, or nothing when
// none were recorded (an installation made before they were).
Result<std::optional<InstallationFacts>> RecordedInstallationFacts(Session& session);

// Removes the installer's own key with the facts; none there is no error.
Status ForgetInstallationFacts(Session& session);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_PRODUCT_ENTRY_H_

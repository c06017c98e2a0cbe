/*
 * Registers an installation with Windows and remembers what it was made with. RegisterProduct
 * drives the work in a fixed order: the installer is copied to the data folder, the facts are
 * recorded, the directory is measured and the uninstall entry is written last, since its commands
 * name the copy. The facts live under a registry key separate from the entry, where
 * RecordedInstallationFacts reads them back by the same value names.
 */
#include "windows_installer/product_entry.h"

#include <chrono>

#include "base/format.h"
#include "base/local_time.h"
#include "base/strings.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"
#include "windows_installer/version.h"

namespace orvanto {

std::vector<RegistryValue> ProductEntryValues(const ProductEntry& entry) {
  // The program path quoted, as the shell and deployment tools split the
  // command at the first blank outside quotes.
  const std::string program = "\"" + entry.kept_installer + "\"";
  // The switches stay outside the quotes that close around the path. The size adds 1023 before
  // dividing, so 1024 bytes give 1 and 1025 give 2, while an empty directory gives 0.
  return {
      StringValue("DisplayName", std::string(bundle::kDisplayName)),
      StringValue("DisplayVersion", std::string(kInstallerVersion)),
      StringValue("Publisher", std::string(bundle::kPublisher)),
      StringValue("InstallLocation", entry.install_dir),
      StringValue("DisplayIcon", JoinWindowsPath({entry.install_dir, bundle::kIconProgram}) + ",0"),
      StringValue("URLInfoAbout", entry.docs_url),
      StringValue("UninstallString", program + " -uninstall"),
      StringValue("QuietUninstallString", program + " -y -uninstall"),
      StringValue("InstallDate", entry.install_date),
      // In KiB, rounded up, as Apps & Features reads it.
      DwordValue("EstimatedSize", static_cast<uint32_t>((entry.size_bytes + 1023) / 1024)),
      DwordValue("NoModify", 1),
      DwordValue("NoRepair", 1),
  };
}

Result<std::string> KeepInstallerCopy(Session& session, std::string_view data_folder) {
  FileSystem& fs = *session.host.files;
  const std::string kept = JoinWindowsPath({data_folder, bundle::kKeptInstallerName});
  Result<std::string> running = session.host.system->ProgramPath();
  if (!running) return running.error();
  // An uninstall or a reinstall started from the entry runs the copy itself.
  // The folder's own path is plain ASCII, so ASCII lower-casing compares as
  // Windows does.
  if (AsciiLower(CleanWindowsPath(*running)) == AsciiLower(kept)) return kept;
  // The program is read in full before the write begins, so a failed read leaves an earlier copy
  // untouched.
  Result<std::string> program = ReadWholeFile(fs, *running);
  if (!program) return program.error();
  if (Status failed = WriteWholeFile(fs, kept, *program, 0644)) return *failed;
  return kept;
}

void RegisterProduct(Session& session, std::string_view install_dir, const InstallationFacts& facts) {
  // A Status holds an error when set, the reverse of a Result, so each early return here ends in
  // the warning below and an empty Status means success.
  const auto registered = [&]() -> Status {
    const Result<std::string>& data_folder = session.data_folder.get();
    if (!data_folder) return data_folder.error();
    Result<std::string> kept = KeepInstallerCopy(session, *data_folder);
    if (!kept) return kept.error();
    // Written before the size and the entry: if either of those fails, the address is still there
    // for a later upgrade.
    if (Status failed = session.host.registry->ReplaceKey(
            bundle::kInstallationKey,
            {StringValue("ServerAddress", facts.server_address), StringValue("NetworkMode", facts.network_mode)}))
      return failed;
    Result<uint64_t> size = TreeSize(*session.host.files, install_dir);
    if (!size) return size.error();
    const LocalTime today = LocalTimeOf(std::chrono::system_clock::now());
    // Month and day are padded to two digits, so month 3 and day 7 end the date in 0307.
    const ProductEntry entry{.install_dir = std::string(install_dir),
                             .kept_installer = *kept,
                             .docs_url = session.settings.docs_url,
                             .install_date = Format("%04d%02d%02d", today.year, today.month, today.day),
                             .size_bytes = *size};
    return session.host.registry->ReplaceKey(bundle::kUninstallEntryKey, ProductEntryValues(entry));
  }();
  if (registered) {
    session.terminal.PrintColored(palette::kBrightYellow,
                                  Format("无法在“应用和功能”中登记 Orvanto: %v", *registered));
  }
}

Status UnregisterProduct(Session& session) { return session.host.registry->DeleteKey(bundle::kUninstallEntryKey); }

// An error means the key could not be read; an empty optional means it was read or absent, but
// gave no address.
Result<std::optional<InstallationFacts>> RecordedInstallationFacts(Session& session) {
  Result<std::optional<std::vector<RegistryValue>>> values = session.host.registry->ReadKey(bundle::kInstallationKey);
  if (!values) return values.error();
  InstallationFacts facts;
  if (*values) {
    for (const RegistryValue& value : **values) {
      // A value of another type is passed over as if it were missing, since only strings carry
      // these facts.
      if (value.type != RegistryValue::Type::kString) continue;
      if (value.name == "ServerAddress") facts.server_address = value.text;
      if (value.name == "NetworkMode") facts.network_mode = value.text;
    }
  }
  // The address alone decides: a network mode without one counts as nothing recorded, while an
  // address without a mode is returned with the mode empty.
  if (facts.server_address.empty()) return std::optional<InstallationFacts>();
  return std::optional<InstallationFacts>(facts);
}

Status ForgetInstallationFacts(Session& session) { return session.host.registry->DeleteKey(bundle::kInstallerKey); }

}  // namespace orvanto

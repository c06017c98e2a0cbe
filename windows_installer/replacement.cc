#include "windows_installer/replacement.h"

#include <algorithm>

#include "base/format.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"
#include "windows_installer/host_setup.h"
#include "windows_installer/install_directory.h"

namespace orvanto {
namespace {

std::vector<RegistryValue> RecordValues(const SetAside& aside) {
  std::vector<RegistryValue> values;
  for (size_t i = 0; i < aside.entries.size(); ++i) {
    values.push_back(StringValue(Format("Original%d", i + 1), aside.entries[i].original));
    values.push_back(StringValue(Format("Aside%d", i + 1), aside.entries[i].aside));
  }
  values.push_back(DwordValue("ServiceWasRunning", aside.service_was_running ? 1 : 0));
  return values;
}

SetAside FromRecord(const std::vector<RegistryValue>& values) {
  const auto text = [&](const std::string& name) -> std::optional<std::string> {
    for (const RegistryValue& value : values)
      if (value.name == name && value.type == RegistryValue::Type::kString) return value.text;
    return std::nullopt;
  };
  SetAside aside;
  for (int i = 1;; ++i) {
    std::optional<std::string> original = text(Format("Original%d", i));
    std::optional<std::string> moved = text(Format("Aside%d", i));
    if (!original || !moved) break;
    aside.entries.push_back({*original, *moved});
  }
  for (const RegistryValue& value : values)
    if (value.name == "ServiceWasRunning" && value.type == RegistryValue::Type::kDword)
      aside.service_was_running = value.number != 0;
  return aside;
}

Status Record(Session& session, const SetAside& aside) {
  return session.host.registry->ReplaceKey(bundle::kReplacementKey, RecordValues(aside));
}

bool Exists(FileSystem& fs, std::string_view path) {
  Result<PathKind> kind = fs.Kind(path);
  return kind && *kind != PathKind::kMissing;
}

// A free name beside `path` for it to be set aside under.
Result<std::string> FreeAsideName(FileSystem& fs, std::string_view path) {
  for (std::string& name : NumberedNames(std::string(path) + std::string(bundle::kSetAsideSuffix), 16))
    if (!Exists(fs, name)) return std::move(name);
  return Errorf("rename %s: 备用名称均已被占用", path);
}

// The install directory is the one entry set aside that is a directory.
bool IsDirectory(FileSystem& fs, std::string_view path) {
  Result<PathKind> kind = fs.Kind(path);
  return kind && *kind == PathKind::kDirectory;
}

// Removes what stands at `original` now, the new installation's, so the
// set-aside entry can take the name back.
Status ClearOriginal(Session& session, const SetAsideEntry& entry) {
  FileSystem& fs = *session.host.files;
  if (!Exists(fs, entry.original)) return std::nullopt;
  if (IsDirectory(fs, entry.aside)) return RemoveInstallDirectory(session, entry.original);
  return RemoveRegularFile(fs, entry.original);
}

}  // namespace

Result<SetAside> SetAsideInstallation(Session& session, std::string_view install_dir, bool service_was_running) {
  FileSystem& fs = *session.host.files;
  std::vector<std::string> originals{std::string(install_dir)};
  if (Result<std::string> desktop = UserDesktop(*session.host.system)) {
    for (std::string_view name : {bundle::kShortcutName, bundle::kRecordName}) {
      const std::string path = JoinWindowsPath({*desktop, name});
      // Files only: a folder of that name is the administrator's.
      if (Result<PathKind> kind = fs.Kind(path); kind && *kind == PathKind::kFile) originals.push_back(path);
    }
  }
  SetAside aside{.entries = {}, .service_was_running = service_was_running};
  for (const std::string& original : originals) {
    if (!Exists(fs, original)) continue;
    Result<std::string> name = FreeAsideName(fs, original);
    Status failed = name ? std::optional<Error>() : std::optional<Error>(name.error());
    if (!failed) {
      // Recorded before it moves: a run cut short between the two finds a
      // record of something not moved, which it leaves where it is.
      SetAside recorded = aside;
      recorded.entries.push_back({original, *name});
      failed = Record(session, recorded);
      if (!failed) failed = fs.Rename(original, *name);
      if (!failed) aside = std::move(recorded);
    }
    if (failed) {
      if (Status back = PutBackInstallation(session, SetAside{.entries = aside.entries, .service_was_running = false}))
        session.terminal.Debug("无法恢复原有安装: %v", *back);
      return *failed;
    }
  }
  if (aside.entries.empty()) {
    if (Status failed = Record(session, aside)) return *failed;
  }
  return aside;
}

Status PutBackInstallation(Session& session, const SetAside& aside) {
  FileSystem& fs = *session.host.files;
  Status first;
  for (const SetAsideEntry& entry : aside.entries) {
    // Never moved (the run ended between its record and its rename): it is
    // where it was.
    if (!Exists(fs, entry.aside)) continue;
    Status failed = ClearOriginal(session, entry);
    if (!failed) failed = fs.Rename(entry.aside, entry.original);
    if (failed && !first) first = failed;
  }
  if (first) return first;
  if (aside.service_was_running) {
    // The server was running before the programs were stopped: it runs again.
    if (Status failed = session.host.services->Start(bundle::kServiceName))
      session.terminal.Debug("无法重新启动服务 %s: %v", bundle::kServiceName, *failed);
  }
  return session.host.registry->DeleteKey(bundle::kReplacementKey);
}

void DiscardSetAside(Session& session, const SetAside& aside) {
  if (Status failed = session.host.registry->DeleteKey(bundle::kReplacementKey)) {
    // Still recorded, it would be put back over the new installation: it
    // stays where it is instead.
    session.terminal.Debug("无法删除原有安装的记录: %v", *failed);
    return;
  }
  FileSystem& fs = *session.host.files;
  for (const SetAsideEntry& entry : aside.entries) {
    Status failed = IsDirectory(fs, entry.aside) ? RemoveInstallDirectory(session, entry.aside)
                                                 : RemoveRegularFile(fs, entry.aside);
    if (failed) session.terminal.Debug("无法删除原有安装 %s: %v", entry.aside, *failed);
  }
}

Result<std::optional<SetAside>> UnfinishedReplacement(Session& session) {
  Result<std::optional<std::vector<RegistryValue>>> record = session.host.registry->ReadKey(bundle::kReplacementKey);
  if (!record) return record.error();
  if (!*record) return std::optional<SetAside>();
  return std::optional<SetAside>(FromRecord(**record));
}

void RecoverUnfinishedReplacement(Session& session) {
  Result<std::optional<SetAside>> unfinished = UnfinishedReplacement(session);
  if (!unfinished) {
    session.terminal.Debug("无法读取未完成的重装记录: %v", unfinished.error());
    return;
  }
  if (!*unfinished) return;
  // Cut short before anything was moved: nothing to say.
  const bool moved = std::any_of((*unfinished)->entries.begin(), (*unfinished)->entries.end(),
                                 [&](const SetAsideEntry& entry) { return Exists(*session.host.files, entry.aside); });
  if (Status failed = PutBackInstallation(session, **unfinished)) {
    session.terminal.Debug("无法恢复原有安装: %v", *failed);
    return;
  }
  if (moved) session.terminal.PrintColored(palette::kBrightYellow, kPutBackLine);
}

}  // namespace orvanto

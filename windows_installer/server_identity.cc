/*
 * Fills a freshly unpacked directory from an existing installation in two passes that settle name
 * clashes in opposite ways. CarryServerIdentity first puts the old key files and configuration
 * over the new ones, then CarryData walks the whole installation and adds what is still absent.
 * Either pass stops at its first failure and leaves what it has copied so far, so after an error
 * the unpacked directory may be partly filled.
 */
#include "windows_installer/server_identity.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "base/windows_path.h"
#include "windows_installer/bundle.h"

namespace orvanto {
namespace {

// Copies what `from` holds and `to` does not, folder by folder.
Status CarryData(Session& session, const std::string& from, const std::string& to) {
  FileSystem& fs = *session.host.files;
  Result<std::vector<std::string>> names = fs.ListDir(from);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    const std::string source = JoinWindowsPath({from, name});
    const std::string target = JoinWindowsPath({to, name});
    Result<PathKind> kind = fs.Kind(source);
    if (!kind) return kind.error();
    Result<PathKind> there = fs.Kind(target);
    if (!there) return there.error();
    // Tested before the folder case, so the recursion never enters a link and cannot loop or leave
    // the installation through one.
    if (*kind == PathKind::kLink) {
      session.terminal.Debug("未保留链接 %s", source);
      continue;
    }
    if (*kind == PathKind::kDirectory) {
      // A folder on both sides is merged: if the old one holds a and b and the new one a, only b
      // is copied.
      if (*there == PathKind::kMissing) {
        if (Status failed = fs.MakeDir(target)) return failed;
      } else if (*there != PathKind::kDirectory) {
        continue;  // the bundle holds a file of that name: its own wins
      }
      if (Status failed = CarryData(session, source, target)) return failed;
    } else if (*kind == PathKind::kFile && *there == PathKind::kMissing) {
      if (Status failed = CopyWholeFile(fs, source, target)) return failed;
    }
  }
  return std::nullopt;
}

}  // namespace

Status CarryServerIdentity(Session& session, std::string_view installed, std::string_view unpacked) {
  FileSystem& fs = *session.host.files;
  // The identity over whatever the bundle ships in its place.
  const std::vector<std::vector<std::string_view>> identity = {
      {bundle::kPrivateKeyFile}, {bundle::kPublicKeyFile}, {std::begin(bundle::kConfigPath), std::end(bundle::kConfigPath)}};
  for (const std::vector<std::string_view>& parts : identity) {
    std::string relative;
    for (std::string_view part : parts) relative = relative.empty() ? std::string(part) : JoinWindowsPath({relative, part});
    const std::string source = JoinWindowsPath({installed, relative});
    Result<PathKind> kind = fs.Kind(source);
    if (!kind) return kind.error();
    // An identity file the installation lacks is no failure; whatever the bundle ships there
    // stays.
    if (*kind != PathKind::kFile) continue;
    const std::string target = JoinWindowsPath({unpacked, relative});
    if (Status failed = fs.MakeDirs(WindowsDirName(target))) return failed;
    if (Status failed = CopyWholeFile(fs, source, target)) return Errorf("无法保留 %s: %w", source, *failed);
  }
  // The identity files copied above now exist in the target, so this pass passes them over.
  if (Status failed = CarryData(session, std::string(installed), std::string(unpacked)))
    return Errorf("无法保留原有数据: %w", *failed);
  return std::nullopt;
}

}  // namespace orvanto

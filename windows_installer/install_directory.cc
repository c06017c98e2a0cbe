#include "windows_installer/install_directory.h"

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"

namespace orvanto {
namespace {

// The programs unpacked here run as administrator, so a directory that
// anyone else can write to, or whose owner can let them, is not used: they
// could swap a program between its unpacking and its start, read the
// server's private key or plant a link that sends the unpacking elsewhere
// (IsAdminOnlyDirectory).

// The administrator's word before what is at `dir` is lost: -force gives it
// at once, an unattended run without -force never has it.
Status Confirm(Session& session, std::string_view dir) {
  Terminal& terminal = session.terminal;
  if (session.options.force) {
    terminal.Print("\n%s--force 已启用，正在清空安装目录 %s%s\n", palette::kBrightYellow, dir, palette::kReset);
    return std::nullopt;
  }
  if (terminal.unattended()) {
    // Nobody was asked, so nobody agreed to lose what is there.
    return Errorf("安装目录 %s 已存在且不为空，无人值守安装只在指定 --force/-f 时清空它", dir);
  }
  terminal.Print("\n%s警告: 安装目录 %s 已存在且不为空%s\n", palette::kBrightYellow, dir, palette::kReset);
  terminal.PrintColored(palette::kBrightYellow, "继续安装将清空现有数据！");
  Result<std::string> choice = terminal.Choose("", "\n是否继续安装？(y: 继续, n: 取消): ", {"y", "n"});
  if (!choice) return choice.error();
  if (*choice == "n") return Error("用户取消安装");
  return std::nullopt;
}

Error CleanupFailed(std::string_view dir, const Error& cause) {
  return Errorf("无法清理目录 %s，请确保没有程序正在运行: %w", dir, cause);
}

// Sets the directory aside, removes the set-aside tree through handles and
// makes a fresh administrators-only directory in its place. Made anew
// rather than given new security in place: whoever could reach into it may
// still hold a handle opened before, which a new security does not take
// back.
Status ReplaceUntrusted(Session& session, std::string_view dir, bool has_entries) {
  FileSystem& fs = *session.host.files;
  Result<std::string> aside = SetAsideDirectory(session, dir);
  if (!aside) {
    // Windows renames no folder with a file open inside. Emptied where it
    // is then, through handles, which never follow a link either; a file
    // still held ends it there as before.
    session.terminal.Debug("无法移开安装目录 %s: %v", dir, aside.error());
    if (has_entries) {
      if (Status failed = fs.EmptyDir(dir)) return CleanupFailed(dir, *failed);
    }
    if (Status failed = fs.RemoveEmptyDir(dir)) return CleanupFailed(dir, *failed);
  } else if (Status failed = fs.RemoveTree(*aside)) {
    // What will not go (a program still running from it, where the system
    // let the folder be renamed all the same) goes back where it was, so
    // the administrator finds it there, and nothing is installed.
    if (Status back = fs.Rename(*aside, dir)) session.terminal.Debug("无法移回安装目录 %s: %v", dir, *back);
    return CleanupFailed(dir, *failed);
  }
  if (Status failed = fs.MakeAdminOnlyDirectory(dir)) return Errorf("无法重新创建安装目录 %s: %w", dir, *failed);
  return std::nullopt;
}

}  // namespace

Status PrepareInstallDirectory(Session& session, std::string_view dir) {
  FileSystem& fs = *session.host.files;
  Result<PathKind> kind = fs.Kind(dir);
  if (kind && *kind == PathKind::kMissing) return fs.MakeAdminOnlyDirectory(dir);

  // A link, junction or mount point is never listed, as what it points to
  // is not the installer's, but it may be the administrator's own (the
  // server kept on a data disk), so it is asked about like a directory that
  // holds files.
  if (kind && *kind == PathKind::kLink) {
    if (Status refused = Confirm(session, dir)) return refused;
    if (Status failed = fs.RemoveLink(dir)) return CleanupFailed(dir, *failed);
    if (Status failed = fs.MakeAdminOnlyDirectory(dir)) return Errorf("无法重新创建安装目录 %s: %w", dir, *failed);
    return std::nullopt;
  }

  Result<std::vector<std::string>> names = fs.ListDir(dir);
  if (!names) return names.error();
  if (!names->empty()) {
    if (Status refused = Confirm(session, dir)) return refused;
  }
  if (!IsAdminOnlyDirectory(fs, dir)) return ReplaceUntrusted(session, dir, !names->empty());
  // Entries go in name order and the first one that stays ends it, so what
  // a failure leaves behind is predictable.
  if (!names->empty()) {
    if (Status failed = fs.EmptyDir(dir)) return CleanupFailed(dir, *failed);
  }
  return std::nullopt;
}

Result<std::string> SetAsideDirectory(Session& session, std::string_view dir) {
  const uint32_t pid = session.host.system->ProcessId();
  std::vector<std::string> names;
  for (int attempt = 1; attempt <= bundle::kSetAsideTries; ++attempt)
    names.push_back(Format(bundle::kSetAsideFormat, dir, pid, attempt));
  return RenameToFreeName(*session.host.files, dir, names);
}

Status RemoveInstallDirectory(Session& session, std::string_view dir) {
  FileSystem& fs = *session.host.files;
  Result<PathKind> kind = fs.Kind(dir);
  if (!kind) return kind.error();
  switch (*kind) {
    case PathKind::kMissing: return std::nullopt;
    case PathKind::kLink: return fs.RemoveLink(dir);
    case PathKind::kFile: return fs.RemoveTree(dir);
    case PathKind::kDirectory: break;
  }
  if (IsAdminOnlyDirectory(fs, dir)) return fs.RemoveTree(dir);
  Result<std::string> aside = SetAsideDirectory(session, dir);
  if (aside) {
    Status failed = fs.RemoveTree(*aside);
    // What will not go goes back where the administrator looks for it.
    if (failed) {
      if (Status back = fs.Rename(*aside, dir)) session.terminal.Debug("无法移回安装目录 %s: %v", dir, *back);
    }
    return failed;
  }
  // A file open inside keeps Windows from renaming it: removed where it is
  // then, through handles all the same, to report what stays.
  session.terminal.Debug("无法移开安装目录 %s: %v", dir, aside.error());
  return fs.RemoveTree(dir);
}

}  // namespace orvanto

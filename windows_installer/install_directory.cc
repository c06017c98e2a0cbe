#include "windows_installer/install_directory.h"

#include <string>
#include <utility>
#include <vector>

#include "common/palette.h"

namespace orvanto {
namespace {

// The programs unpacked here run as administrator, so a directory that
// anyone else can write to, or whose owner can let them, is not used: they
// could swap a program between its unpacking and its start, read the
// server's private key or plant a link that sends the unpacking elsewhere.
// A security that cannot be read counts as such a directory.
bool AdminOnly(FileSystem& fs, std::string_view dir) {
  Result<DirectorySecurity> security = fs.ReadDirectorySecurity(dir);
  return security && IsAdminOnly(*security);
}

}  // namespace

Status PrepareInstallDirectory(Session& session, std::string_view dir) {
  FileSystem& fs = *session.host.files;
  Terminal& terminal = session.terminal;
  Result<PathKind> kind = fs.Kind(dir);
  if (kind && *kind == PathKind::kMissing) return fs.MakeAdminOnlyDirectory(dir);

  // A link is never listed: what it points to is not the installer's.
  const bool link = kind && *kind == PathKind::kLink;
  std::vector<std::string> names;
  if (!link) {
    Result<std::vector<std::string>> listed = fs.ListDir(dir);
    if (!listed) return listed.error();
    names = std::move(*listed);
  }
  const bool kept = !link && AdminOnly(fs, dir);
  if (kept && names.empty()) return std::nullopt;

  if (!names.empty()) {
    if (session.options.force) {
      terminal.Print("\n%s--force 已启用，正在清空安装目录 %s%s\n", palette::kBrightYellow, dir, palette::kReset);
    } else if (terminal.unattended()) {
      // Nobody was asked, so nobody agreed to lose what is there.
      return Errorf("安装目录 %s 已存在且不为空，无人值守安装只在指定 --force/-f 时清空它", dir);
    } else {
      terminal.Print("\n%s警告: 安装目录 %s 已存在且不为空%s\n", palette::kBrightYellow, dir, palette::kReset);
      terminal.PrintColored(palette::kBrightYellow, "继续安装将清空现有数据！");
      Result<std::string> choice = terminal.Choose("", "\n是否继续安装？(y: 继续, n: 取消): ", {"y", "n"});
      if (!choice) return choice.error();
      if (*choice == "n") return Error("用户取消安装");
    }
    // Entries go in name order and the first one that stays ends it, so what
    // a failure leaves behind is predictable.
    if (Status failed = fs.EmptyDir(dir)) return Errorf("无法清理目录 %s，请确保没有程序正在运行: %w", dir, *failed);
  }
  if (kept) return std::nullopt;

  // Made anew rather than given new security in place: whoever could reach
  // into it may still hold a handle opened before, which a new security
  // does not take back.
  if (Status failed = link ? fs.RemoveLink(dir) : fs.RemoveEmptyDir(dir))
    return Errorf("无法清理目录 %s，请确保没有程序正在运行: %w", dir, *failed);
  if (Status failed = fs.MakeAdminOnlyDirectory(dir)) return Errorf("无法重新创建安装目录 %s: %w", dir, *failed);
  return std::nullopt;
}

}  // namespace orvanto

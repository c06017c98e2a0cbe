#include "windows_installer/install_directory.h"

#include <string>
#include <vector>

#include "common/palette.h"

namespace orvanto {

Status PrepareInstallDirectory(Session& session, std::string_view dir) {
  FileSystem& fs = *session.host.files;
  Terminal& terminal = session.terminal;
  Result<PathKind> kind = fs.Kind(dir);
  if (kind && *kind == PathKind::kMissing) return fs.MakeDirs(dir);

  Result<std::vector<std::string>> names = fs.ListDir(dir);
  if (!names) return names.error();
  if (names->empty()) return std::nullopt;

  if (session.options.force) {
    terminal.Print("\n%s--force 已启用，正在清空安装目录 %s%s\n", palette::kBrightYellow, dir, palette::kReset);
  } else {
    terminal.Print("\n%s警告: 安装目录 %s 已存在且不为空%s\n", palette::kBrightYellow, dir, palette::kReset);
    terminal.PrintColored(palette::kBrightYellow, "继续安装将清空现有数据！");
    Result<std::string> choice = terminal.Choose("", "\n是否继续安装？(y: 继续, n: 取消): ", {"y", "n"});
    if (!choice) return choice.error();
    if (*choice == "n") return Error("用户取消安装");
  }

  // Entries go in name order and the first one that stays ends it, so what a
  // failure leaves behind is predictable.
  if (Status failed = fs.EmptyDir(dir)) return Errorf("无法清理目录 %s，请确保没有程序正在运行: %w", dir, *failed);
  return std::nullopt;
}

}  // namespace orvanto

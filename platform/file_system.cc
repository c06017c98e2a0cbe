#include "platform/file_system.h"

#include "base/windows_path.h"

namespace orvanto {

Status RemoveAll(FileSystem& fs, std::string_view path) {
  Result<PathKind> kind = fs.Kind(path);
  if (!kind) return kind.error();
  switch (*kind) {
    case PathKind::kMissing: return std::nullopt;
    case PathKind::kFile: return fs.RemoveFile(path);
    case PathKind::kLink: return fs.RemoveLink(path);
    case PathKind::kDirectory: break;
  }
  Result<std::vector<std::string>> names = fs.ListDir(path);
  if (!names) return names.error();
  Status first;
  for (const std::string& name : *names) {
    Status removed = RemoveAll(fs, JoinWindowsPath({path, name}));
    if (removed && !first) first = std::move(removed);
  }
  if (first) return first;
  return fs.RemoveEmptyDir(path);
}

}  // namespace orvanto

#include "platform/testing/fake_file_system.h"

#include "base/strings.h"
#include "base/windows_path.h"

namespace orvanto {

std::string FakeFileSystem::Key(std::string_view path) { return AsciiLower(CleanWindowsPath(path)); }

void FakeFileSystem::AddFile(std::string_view path, std::string contents) {
  AddDir(WindowsDirName(path));
  nodes_[Key(path)] = {PathKind::kFile, CleanWindowsPath(path), std::move(contents)};
}

void FakeFileSystem::AddDir(std::string_view path) { (void)MakeDirs(path); }

void FakeFileSystem::AddLink(std::string_view path, std::string_view target) {
  AddDir(WindowsDirName(path));
  nodes_[Key(path)] = {PathKind::kLink, CleanWindowsPath(path), std::string(target)};
}

void FakeFileSystem::Lock(std::string_view path) { locked_.insert(Key(path)); }

bool FakeFileSystem::Exists(std::string_view path) const { return nodes_.count(Key(path)) > 0; }

std::set<std::string> FakeFileSystem::Paths() const {
  std::set<std::string> paths;
  for (const auto& [key, node] : nodes_) paths.insert(node.name);
  return paths;
}

Result<PathKind> FakeFileSystem::Kind(std::string_view path) {
  auto it = nodes_.find(Key(path));
  return it == nodes_.end() ? PathKind::kMissing : it->second.kind;
}

Status FakeFileSystem::MakeDirs(std::string_view path) {
  const std::string clean = CleanWindowsPath(path);
  if (clean.size() <= WindowsVolumeLength(clean) + 1) return std::nullopt;  // a volume root
  auto it = nodes_.find(Key(clean));
  if (it != nodes_.end()) {
    if (it->second.kind == PathKind::kDirectory) return std::nullopt;
    return Error("mkdir " + clean + ": 文件已存在");
  }
  if (Status parent = MakeDirs(WindowsDirName(clean))) return parent;
  nodes_[Key(clean)] = {PathKind::kDirectory, clean, ""};
  return std::nullopt;
}

Result<std::vector<std::string>> FakeFileSystem::ListDir(std::string_view path) {
  const std::string key = Key(path);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return Error("open " + std::string(path) + ": 系统找不到指定的文件。");
  if (it->second.kind != PathKind::kDirectory) return Error("readdir " + std::string(path) + ": 目录名称无效。");
  std::vector<std::string> names;
  // Reverse order, so callers that need an order must sort for themselves.
  for (auto child = nodes_.rbegin(); child != nodes_.rend(); ++child) {
    if (child->first.size() > key.size() + 1 && child->first.compare(0, key.size(), key) == 0 &&
        child->first[key.size()] == '\\' && child->first.find('\\', key.size() + 1) == std::string::npos)
      names.push_back(child->second.name.substr(child->second.name.rfind('\\') + 1));
  }
  return names;
}

Status FakeFileSystem::Remove(std::string_view path, PathKind expected) {
  const std::string key = Key(path);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return Error("remove " + std::string(path) + ": 系统找不到指定的文件。");
  if (it->second.kind != expected) return Error("remove " + std::string(path) + ": 类型不符");
  if (locked_.count(key)) return Error("remove " + std::string(path) + ": 另一个程序正在使用此文件，进程无法访问。");
  if (expected == PathKind::kDirectory) {
    for (const auto& [other, node] : nodes_)
      if (other.size() > key.size() && other.compare(0, key.size(), key) == 0 && other[key.size()] == '\\')
        return Error("remove " + std::string(path) + ": 目录不是空的。");
  }
  removed_.push_back(it->second.name);
  nodes_.erase(it);
  return std::nullopt;
}

Status FakeFileSystem::RemoveFile(std::string_view path) { return Remove(path, PathKind::kFile); }
Status FakeFileSystem::RemoveEmptyDir(std::string_view path) { return Remove(path, PathKind::kDirectory); }
Status FakeFileSystem::RemoveLink(std::string_view path) { return Remove(path, PathKind::kLink); }

}  // namespace orvanto

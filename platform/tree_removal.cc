#include "platform/tree_removal.h"

#include <algorithm>

#include "base/utf8.h"
#include "base/windows_path.h"

namespace orvanto {
namespace {

// "op path: reason", the shape every file error of the installer takes.
Error Failed(std::string_view op, std::string_view path, const Error& reason) {
  return Error(std::string(op) + " " + std::string(path) + ": " + reason.message());
}

// The child's path, for messages only: nothing is ever opened by it.
std::string ChildPath(std::string_view directory, std::u16string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + Utf16ToUtf8(name);
}

Status RemoveOpened(OpenEntry& entry, const std::string& path);

// Removes every entry of the open directory through its handle. `in_order`:
// by name, stopping at the first that stays; otherwise in the order listed,
// going on past failures and giving the first.
Status RemoveEntries(OpenEntry& directory, const std::string& path, bool in_order) {
  Result<std::vector<std::u16string>> names = directory.List();
  if (!names) return Failed("readdir", path, names.error());
  if (in_order) std::sort(names->begin(), names->end(), CodePointLess);
  Status first;
  for (const std::u16string& name : *names) {
    const std::string child_path = ChildPath(path, name);
    Status removed;
    {
      Result<std::unique_ptr<OpenEntry>> child = directory.OpenChild(name);
      if (!child) {
        removed = Failed("remove", child_path, child.error());
      } else if (*child) {
        removed = RemoveOpened(**child, child_path);
      }
      // Gone by others meanwhile: nothing left to remove.
    }  // The child's handle closes before the next is opened, and before
       // its directory is deleted: a name deleted without POSIX semantics
       // stays until then.
    if (!removed) continue;
    if (in_order) return removed;
    if (!first) first = std::move(removed);
  }
  return first;
}

Status RemoveOpened(OpenEntry& entry, const std::string& path) {
  Result<EntryKind> kind = entry.Kind();
  if (!kind) return Failed("stat", path, kind.error());
  // What the handle holds decides, never what its name shows now: a link
  // is deleted as the link, whatever it points to.
  if (*kind == EntryKind::kDirectory) {
    if (Status failed = RemoveEntries(entry, path, false)) return failed;
  }
  if (Status failed = entry.Delete()) return Failed("remove", path, *failed);
  return std::nullopt;
}

}  // namespace

Status RemoveTreeThroughHandles(EntryOpener& opener, std::string_view path) {
  const std::string clean = CleanWindowsPath(path);
  Result<std::unique_ptr<OpenEntry>> top = opener.Open(clean, EntryOpener::Purpose::kRemoval);
  if (!top) return Failed("remove", clean, top.error());
  if (!*top) return std::nullopt;
  return RemoveOpened(**top, clean);
}

Status EmptyDirThroughHandles(EntryOpener& opener, std::string_view path) {
  const std::string clean = CleanWindowsPath(path);
  Result<std::unique_ptr<OpenEntry>> top = opener.Open(clean, EntryOpener::Purpose::kEmptying);
  if (!top) return Failed("open", clean, top.error());
  if (!*top) return Error("open " + clean + ": 目录不存在");
  Result<EntryKind> kind = (*top)->Kind();
  if (!kind) return Failed("stat", clean, kind.error());
  if (*kind == EntryKind::kLink) return Error("open " + clean + ": 这是一个链接，不是目录");
  if (*kind != EntryKind::kDirectory) return Error("open " + clean + ": 这不是目录");
  return RemoveEntries(**top, clean, true);
}

bool CodePointLess(std::u16string_view a, std::u16string_view b) {
  // The code point at `i`, moving `i` past it.
  const auto next = [](std::u16string_view text, size_t& i) -> char32_t {
    const char32_t unit = text[i++];
    if (unit >= 0xD800 && unit < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000)
      return 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00);
    return unit;
  };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = next(a, i);
    const char32_t y = next(b, j);
    if (x != y) return x < y;
  }
  return i == a.size() && j < b.size();
}

}  // namespace orvanto

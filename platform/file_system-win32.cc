#include "platform/file_system-win32.h"

#include <windows.h>

#include "base/windows_path.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// "op path: reason", the shape every file error of the installer takes.
Error PathError(std::string_view op, std::string_view path, DWORD code) {
  return Error(std::string(op) + " " + std::string(path) + ": " + SystemErrorText(code));
}

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

Result<PathKind> Win32FileSystem::Kind(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (IsMissing(code)) return PathKind::kMissing;
    return PathError("stat", path, code);
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kFile;
}

Status Win32FileSystem::MakeDirs(std::string_view path) {
  const std::string clean = CleanWindowsPath(path);
  if (CreateDirectoryW(Widen(clean).c_str(), nullptr)) return std::nullopt;
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    Result<PathKind> kind = Kind(clean);
    if (kind && *kind == PathKind::kDirectory) return std::nullopt;
    return PathError("mkdir", clean, code);
  }
  if (code != ERROR_PATH_NOT_FOUND) return PathError("mkdir", clean, code);
  const std::string parent = WindowsDirName(clean);
  if (parent == clean) return PathError("mkdir", clean, code);
  if (Status made = MakeDirs(parent)) return made;
  if (CreateDirectoryW(Widen(clean).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
    return std::nullopt;
  return PathError("mkdir", clean, GetLastError());
}

Result<std::vector<std::string>> Win32FileSystem::ListDir(std::string_view path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Widen(JoinWindowsPath({path, "*"})).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A directory without entries still has "." and "..", so this is a
    // missing path or one that is no directory.
    return PathError("open", path, code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
  }
  std::vector<std::string> names;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (FindNextFileW(find, &data));
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return PathError("readdir", path, code);
  return names;
}

Status Win32FileSystem::RemoveFile(std::string_view path) {
  const std::wstring wide = Widen(path);
  if (DeleteFileW(wide.c_str())) return std::nullopt;
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    // A read-only file is still ours to remove.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      if (DeleteFileW(wide.c_str())) return std::nullopt;
      code = GetLastError();
    }
  }
  return PathError("remove", path, code);
}

Status Win32FileSystem::RemoveEmptyDir(std::string_view path) {
  if (RemoveDirectoryW(Widen(path).c_str())) return std::nullopt;
  return PathError("remove", path, GetLastError());
}

Status Win32FileSystem::RemoveLink(std::string_view path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A directory link or junction goes with RemoveDirectory, which removes
  // the link and leaves its target alone; a file link with DeleteFile.
  const BOOL removed = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                           ? RemoveDirectoryW(wide.c_str())
                           : DeleteFileW(wide.c_str());
  if (removed) return std::nullopt;
  return PathError("remove", path, GetLastError());
}

}  // namespace orvanto

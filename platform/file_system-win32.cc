#include "platform/file_system-win32.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/windows_path.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// "op path: reason", the shape every file error of the installer takes.
Error PathError(std::string_view op, std::string_view path, DWORD code) {
  return Error(std::string(op) + " " + std::string(path) + ": " + SystemErrorText(code));
}

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Below 4 GiB, as ReadFile and WriteFile count in DWORDs.
constexpr size_t kLargestTransfer = size_t{1} << 30;

class Win32RandomAccessFile : public RandomAccessFile {
 public:
  Win32RandomAccessFile(HANDLE file, uint64_t size, std::string path)
      : file_(file), size_(size), path_(std::move(path)) {}
  ~Win32RandomAccessFile() override { CloseHandle(file_); }
  Win32RandomAccessFile(const Win32RandomAccessFile&) = delete;
  Win32RandomAccessFile& operator=(const Win32RandomAccessFile&) = delete;

  uint64_t Size() const override { return size_; }

  Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) override {
    size_t done = 0;
    while (done < size) {
      // The offset travels with each read, so no shared file position matters.
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset + done);
      at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
      const DWORD piece = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
      DWORD got = 0;
      if (!ReadFile(file_, buffer + done, piece, &got, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) break;
        return PathError("read", path_, code);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  HANDLE file_;
  const uint64_t size_;
  const std::string path_;
};

// Gathers small writes into one large WriteFile, so a stream of pieces costs
// few system calls. Large pieces go straight to the file, and the buffer
// grows only as small writes need it: extracting thousands of files must not
// pay for a megabyte of fresh memory each.
class Win32FileWriter : public FileWriter {
 public:
  static constexpr size_t kBufferSize = 1 << 20;
  static constexpr size_t kDirectWrite = 64 * 1024;

  Win32FileWriter(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  ~Win32FileWriter() override { (void)Close(); }
  Win32FileWriter(const Win32FileWriter&) = delete;
  Win32FileWriter& operator=(const Win32FileWriter&) = delete;

  Status Write(const char* data, size_t size) override {
    if (file_ == INVALID_HANDLE_VALUE) return Error("write " + path_ + ": 文件已关闭");
    if (size < kDirectWrite && buffer_.size() + size <= kBufferSize) {
      buffer_.insert(buffer_.end(), data, data + size);
      return std::nullopt;
    }
    if (Status flushed = Flush()) return flushed;
    if (size < kDirectWrite) {
      buffer_.insert(buffer_.end(), data, data + size);
      return std::nullopt;
    }
    return WriteThrough(data, size);
  }

  Status Close() override {
    if (file_ == INVALID_HANDLE_VALUE) return std::nullopt;
    Status flushed = Flush();
    const BOOL closed = CloseHandle(file_);
    const DWORD code = GetLastError();
    file_ = INVALID_HANDLE_VALUE;
    if (flushed) return flushed;
    if (!closed) return PathError("close", path_, code);
    return std::nullopt;
  }

 private:
  Status Flush() {
    Status written = WriteThrough(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }

  Status WriteThrough(const char* data, size_t size) {
    while (size > 0) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min(size, kLargestTransfer));
      if (!WriteFile(file_, data, piece, &written, nullptr)) return PathError("write", path_, GetLastError());
      if (written == 0) return PathError("write", path_, ERROR_WRITE_FAULT);
      data += written;
      size -= written;
    }
    return std::nullopt;
  }

  HANDLE file_;
  const std::string path_;
  std::vector<char> buffer_;
};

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

Result<std::unique_ptr<RandomAccessFile>> Win32FileSystem::OpenRandomAccessFile(std::string_view path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return PathError("stat", path, code);
  }
  return std::unique_ptr<RandomAccessFile>(
      std::make_unique<Win32RandomAccessFile>(file, static_cast<uint64_t>(size.QuadPart), std::string(path)));
}

Result<std::unique_ptr<FileWriter>> Win32FileSystem::CreateFileWriter(std::string_view path, uint32_t mode) {
  // The handle may write even when the attribute it creates says read-only.
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  return std::unique_ptr<FileWriter>(std::make_unique<Win32FileWriter>(file, std::string(path)));
}

Result<std::string> Win32FileSystem::Absolute(std::string_view path) {
  const std::wstring wide = Widen(path.empty() ? "." : path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return PathError("abs", path, GetLastError());
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the terminating null when the buffer is short
  }
  return CleanWindowsPath(Narrow(full));
}

}  // namespace orvanto

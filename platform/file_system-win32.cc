#include "platform/file_system-win32.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/windows_path.h"
#include "platform/directory_security-win32.h"
#include "platform/file_disposition-win32.h"
#include "platform/held_retry.h"
#include "platform/tree_removal-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// "op path: reason", the shape every file error of the installer takes.
Error PathError(std::string_view op, std::string_view path, DWORD code) {
  return Error(std::string(op) + " " + std::string(path) + ": " + SystemErrorText(code));
}

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool FailsWhileHeld(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// Whether a failure with `code` may pass once a holder lets go.
// ERROR_ACCESS_DENIED is also what an entry with one of `lasting_attributes`
// (say a directory where a file was meant) gives, and no wait changes that,
// so such an entry fails at once.
bool PassesWhenLetGo(DWORD code, const std::wstring& path, DWORD lasting_attributes) {
  if (!FailsWhileHeld(code)) return false;
  if (code == ERROR_ACCESS_DENIED && lasting_attributes != 0) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & lasting_attributes)) return false;
  }
  return true;
}

// Runs `attempt`, which gives 0 or a Windows error code, until it succeeds,
// fails in a way no holder causes, or the waits run out; gives its last code.
template <typename Attempt>
DWORD RetryWhileHeld(Attempt attempt, const std::wstring& path = {}, DWORD lasting_attributes = 0) {
  return RetryAfterWaits(
      attempt, [&](DWORD code) { return PassesWhenLetGo(code, path, lasting_attributes); }, Sleep);
}

// A Windows call's failure as its code: 0 when `ok`.
DWORD CodeUnless(BOOL ok) { return ok ? 0 : GetLastError(); }

// The open handle in `*file`, or the code of the failure.
DWORD OpenHeld(const std::wstring& path, DWORD access, DWORD disposition, DWORD attributes, HANDLE* file) {
  // A read-only file refuses writing for good, not reading.
  const DWORD lasting = (access & GENERIC_WRITE) ? FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY
                                                 : FILE_ATTRIBUTE_DIRECTORY;
  // Deleting stays open to others, so an interrupted run can remove the
  // package it is still writing or reading; the file goes with the last handle.
  return RetryWhileHeld(
      [&] {
        *file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                            attributes, nullptr);
        return CodeUnless(*file != INVALID_HANDLE_VALUE);
      },
      path, lasting);
}

// Deletes the file or file link at `path` (never what a link points to) with
// POSIX semantics: its name goes when our handle closes, even while another
// program holds the file open, where a plain delete leaves the name until
// that program lets go and keeps its directory from being removed that long.
// NTFS offers this from Windows 10 1709 on, read-only files included from
// 1809; a system or file system without it (older Windows, FAT, Wine)
// refuses the call, and so does 1709 to 1803 with the read-only flag, which
// is then left out. Opening a directory fails, as nothing here asks for
// backup semantics, so a directory is never deleted as a file.
DWORD DeletePosix(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  // FILE_DISPOSITION_INFO_EX, which not every MinGW declares; the class
  // FileDispositionInfoEx is left out of FILE_INFO_BY_HANDLE_CLASS below
  // _WIN32_WINNT 0x0A000002, and Windows numbers it 21.
  struct {
    DWORD Flags;
  } disposition = {FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                   FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  const auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  DWORD code = CodeUnless(SetFileInformationByHandle(file, kFileDispositionInfoEx, &disposition, sizeof disposition));
  if (code == ERROR_INVALID_PARAMETER) {
    disposition.Flags &= ~DWORD{FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    code = CodeUnless(SetFileInformationByHandle(file, kFileDispositionInfoEx, &disposition, sizeof disposition));
  }
  CloseHandle(file);
  return code;
}

// The refusals of a POSIX delete after which a plain delete is tried: those
// of a system or file system without it, and ERROR_ACCESS_DENIED, which a
// read-only file gives where the flag for it is missing (the plain delete
// then clears the attribute, and fails the same way for anything else).
bool TryPlainDelete(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_ACCESS_DENIED;
}

DWORD DeleteFileHeld(const std::wstring& path) {
  return RetryWhileHeld(
      [&] {
        const DWORD posix = DeletePosix(path);
        if (!TryPlainDelete(posix)) return posix;
        if (DeleteFileW(path.c_str())) return DWORD{0};
        const DWORD code = GetLastError();
        if (code != ERROR_ACCESS_DENIED) return code;
        // A read-only file is still ours to remove.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
            !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
          return code;
        return CodeUnless(DeleteFileW(path.c_str()));
      },
      // DeleteFile refuses a directory with ERROR_ACCESS_DENIED.
      path, FILE_ATTRIBUTE_DIRECTORY);
}

// A file deleted without POSIX semantics while another program holds it
// keeps its name until that program lets go, and its directory is not empty
// for that long: that is waited out like a hold.
DWORD RemoveDirectoryHeld(const std::wstring& path) {
  return RetryAfterWaits([&] { return CodeUnless(RemoveDirectoryW(path.c_str())); },
                         [&](DWORD code) {
                           return code == ERROR_DIR_NOT_EMPTY || PassesWhenLetGo(code, path, FILE_ATTRIBUTE_READONLY);
                         },
                         Sleep);
}

// A directory link or junction goes with RemoveDirectory, which removes the
// link and leaves its target alone; a file link as a file, opened as the link
// itself. Its read-only attribute is left alone: setting attributes through a
// link may reach its target.
DWORD RemoveLinkHeld(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return RemoveDirectoryHeld(path);
  return RetryWhileHeld(
      [&] {
        const DWORD posix = DeletePosix(path);
        return TryPlainDelete(posix) ? CodeUnless(DeleteFileW(path.c_str())) : posix;
      },
      path, FILE_ATTRIBUTE_READONLY);
}

std::wstring JoinWide(const std::wstring& directory, const std::wstring& name) {
  if (!directory.empty() && directory.back() != L'\\' && directory.back() != L'/')
    return directory + L'\\' + name;
  return directory + name;
}

// Entry names as Windows gives them, "." and ".." left out. `shown` names
// the directory in errors.
Result<std::vector<std::wstring>> ListWide(const std::wstring& path, std::string_view shown) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(JoinWide(path, L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A directory without entries still has "." and "..", so this is a
    // missing path or one that is no directory.
    return PathError("open", shown, code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
  }
  std::vector<std::wstring> names;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(find, &data));
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return PathError("readdir", shown, code);
  return names;
}

// Below 4 GiB, as ReadFile and WriteFile count in DWORDs.
constexpr size_t kLargestTransfer = size_t{1} << 30;

// Up to `size` bytes from `offset`, fewer only where the file ends. Moves
// the handle's file position, which its caller keeps to itself meanwhile.
Result<size_t> ReadFromPosition(HANDLE file, std::string_view path, uint64_t offset, char* buffer, size_t size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  DWORD code = CodeUnless(SetFilePointerEx(file, position, nullptr, FILE_BEGIN));
  size_t done = 0;
  while (code == 0 && done < size) {
    const DWORD piece = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    DWORD got = 0;
    code = CodeUnless(ReadFile(file, buffer + done, piece, &got, nullptr));
    if (code == ERROR_HANDLE_EOF) code = 0;
    if (code != 0 || got == 0) break;
    done += got;
  }
  if (code != 0) return PathError("read", path, code);
  return done;
}

class Win32RandomAccessFile : public RandomAccessFile {
 public:
  Win32RandomAccessFile(HANDLE file, uint64_t size, std::string path)
      : file_(file), size_(size), path_(std::move(path)) {}
  ~Win32RandomAccessFile() override { CloseHandle(file_); }
  Win32RandomAccessFile(const Win32RandomAccessFile&) = delete;
  Win32RandomAccessFile& operator=(const Win32RandomAccessFile&) = delete;

  uint64_t Size() const override { return size_; }

  Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) override {
    // The file position is set, then read from, rather than passed with
    // each read in an OVERLAPPED: Wine answers every read that carries one
    // with a round trip to its server (to post a completion), which costs
    // more than the small read of a ZIP header itself and keeps the server
    // from the thread that creates the files. The position is shared, so
    // reads take turns.
    AcquireSRWLockExclusive(&lock_);
    Result<size_t> read = ReadFromPosition(file_, path_, offset, buffer, size);
    ReleaseSRWLockExclusive(&lock_);
    return read;
  }

 private:
  HANDLE file_;
  const uint64_t size_;
  const std::string path_;
  SRWLOCK lock_ = SRWLOCK_INIT;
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

  Status Sync() override {
    if (file_ == INVALID_HANDLE_VALUE) return Error("sync " + path_ + ": 文件已关闭");
    if (Status flushed = Flush()) return flushed;
    // Costly (the disk's own cache is emptied too), hence once per file
    // whose loss matters rather than after each write.
    if (!FlushFileBuffers(file_)) return PathError("sync", path_, GetLastError());
    return std::nullopt;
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
      // A failed write moves no file position, so the same piece goes again.
      if (const DWORD code =
              RetryWhileHeld([&] { return CodeUnless(WriteFile(file_, data, piece, &written, nullptr)); }))
        return PathError("write", path_, code);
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

// A log: every piece goes to the file as it comes, so whatever was written
// is in the system's hands however the process ends.
class Win32LogWriter : public FileWriter {
 public:
  Win32LogWriter(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  ~Win32LogWriter() override { (void)Close(); }
  Win32LogWriter(const Win32LogWriter&) = delete;
  Win32LogWriter& operator=(const Win32LogWriter&) = delete;

  Status Write(const char* data, size_t size) override {
    if (file_ == INVALID_HANDLE_VALUE) return Error("write " + path_ + ": 文件已关闭");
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

  // Write already gave everything to the system; flushing the disk's cache
  // after each line would cost far more than a log is worth.
  Status Sync() override {
    if (file_ == INVALID_HANDLE_VALUE) return Error("sync " + path_ + ": 文件已关闭");
    return std::nullopt;
  }

  Status Close() override {
    if (file_ == INVALID_HANDLE_VALUE) return std::nullopt;
    const BOOL closed = CloseHandle(file_);
    const DWORD code = GetLastError();
    file_ = INVALID_HANDLE_VALUE;
    if (!closed) return PathError("close", path_, code);
    return std::nullopt;
  }

 private:
  HANDLE file_;
  const std::string path_;
};

// The temporary package: read at any offset while nothing else can write
// it. Reads and appends share the handle's file position, so they take turns.
class Win32HeldFile : public HeldFile {
 public:
  Win32HeldFile(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  // The handle was opened to delete on close: closing it deletes the file.
  ~Win32HeldFile() override { CloseHandle(file_); }
  Win32HeldFile(const Win32HeldFile&) = delete;
  Win32HeldFile& operator=(const Win32HeldFile&) = delete;

  const std::string& path() const override { return path_; }
  uint64_t Size() const override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_, &size)) return size_;
    return static_cast<uint64_t>(size.QuadPart);
  }

  Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) override {
    AcquireSRWLockExclusive(&lock_);
    Result<size_t> read = ReadFromPosition(file_, path_, offset, buffer, size);
    ReleaseSRWLockExclusive(&lock_);
    return read;
  }

  Status Append(const char* data, size_t size) override {
    AcquireSRWLockExclusive(&lock_);
    DWORD code = Seek(0, FILE_END);
    while (code == 0 && size > 0) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min(size, kLargestTransfer));
      code = CodeUnless(WriteFile(file_, data, piece, &written, nullptr));
      if (code == 0 && written == 0) code = ERROR_WRITE_FAULT;
      data += written;
      size -= written;
      size_ += written;
    }
    ReleaseSRWLockExclusive(&lock_);
    if (code != 0) return PathError("write", path_, code);
    return std::nullopt;
  }

  Status Truncate() override {
    AcquireSRWLockExclusive(&lock_);
    DWORD code = Seek(0, FILE_BEGIN);
    if (code == 0) code = CodeUnless(SetEndOfFile(file_));
    if (code == 0) size_ = 0;
    ReleaseSRWLockExclusive(&lock_);
    if (code != 0) return PathError("truncate", path_, code);
    return std::nullopt;
  }

 private:
  DWORD Seek(LONGLONG offset, DWORD from) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    return CodeUnless(SetFilePointerEx(file_, position, nullptr, from));
  }

  HANDLE file_;
  const std::string path_;
  // What it holds by our own count, should the file system not say.
  uint64_t size_ = 0;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// What a write meets at a link or junction: the refusal to go through it.
Error LinkRefused(std::string_view op, std::string_view path) {
  return Error(std::string(op) + " " + std::string(path) + ": 这是一个链接，不会经由它写入");
}

// Takes away the entry at `path` itself, unless it is a directory: a file,
// or a link or junction as the link, never what it points to. Nothing there,
// or no folder for it, is no error: creating at that name says what is
// wrong. A directory is refused as Windows refuses to open one for writing.
Status RemoveAnythingButADirectory(const std::wstring& wide, std::string_view path) {
  HANDLE entry = INVALID_HANDLE_VALUE;
  // Backup semantics open a directory as well, so that it is told apart by
  // its attributes rather than by a failure; the open reparse point flag
  // opens a link as itself. Shared every way, as whoever holds the old file
  // may share deleting it; one who does not makes this fail, which is
  // waited out like any hold. A directory that refuses us does so for good.
  const DWORD opened = RetryWhileHeld(
      [&] {
        entry = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return CodeUnless(entry != INVALID_HANDLE_VALUE);
      },
      wide, FILE_ATTRIBUTE_DIRECTORY);
  if (IsMissing(opened)) return std::nullopt;
  if (opened) return PathError("remove", path, opened);
  BY_HANDLE_FILE_INFORMATION information = {};
  DWORD code = CodeUnless(GetFileInformationByHandle(entry, &information));
  const DWORD kind = information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  if (code == 0 && kind == FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(entry);
    return PathError("open", path, ERROR_ACCESS_DENIED);
  }
  if (code == 0) code = RetryWhileHeld([&] { return MarkForDeletion(entry); });
  // With POSIX semantics the name is free from here on; with the plain
  // disposition, once no one else holds the file either.
  CloseHandle(entry);
  if (code) return PathError("remove", path, code);
  return std::nullopt;
}

// The security of what `handle` holds open, which must be a directory
// itself and no link.
Result<DirectorySecurity> SecurityOfDirectory(HANDLE handle, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return PathError("stat", path, GetLastError());
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return Error("security " + std::string(path) + ": 这是一个链接，不是目录");
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return PathError("security", path, ERROR_DIRECTORY);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, nullptr, nullptr, &descriptor))
    return PathError("security", path, code);
  Result<DirectorySecurity> security = DescribeSecurityDescriptor(descriptor);
  LocalFree(descriptor);
  return security;
}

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

Status Win32FileSystem::MakeDir(std::string_view path) {
  const std::string clean = CleanWindowsPath(path);
  const std::wstring wide = Widen(clean);
  // CreateDirectoryW takes the final name as it stands: an existing link
  // there fails it like any other entry, and is never followed.
  if (CreateDirectoryW(wide.c_str(), nullptr)) return std::nullopt;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return LinkRefused("mkdir", clean);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  }
  return PathError("mkdir", clean, code);
}

Status Win32FileSystem::MakeAdminOnlyDirectory(std::string_view path) {
  const std::string clean = CleanWindowsPath(path);
  Result<std::vector<unsigned char>> descriptor = MakeSecurityDescriptor(AdminOnlySecurity());
  if (!descriptor) return Error("mkdir " + clean + ": " + descriptor.error().message());
  // Given at creation, the security holds from the first moment: no one
  // else can open the directory, not even in between, and it is protected
  // from what the parent hands down. Naming Administrators as owner takes
  // a token where that group may own objects, as an elevated
  // administrator's and SYSTEM's are.
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor->data(), FALSE};
  const std::wstring wide = Widen(clean);
  if (CreateDirectoryW(wide.c_str(), &attributes)) return std::nullopt;
  DWORD code = GetLastError();
  // An existing directory is an error too: its security is not ours.
  const std::string parent = WindowsDirName(clean);
  if (code == ERROR_PATH_NOT_FOUND && parent != clean) {
    if (Status made = MakeDirs(parent)) return made;
    if (CreateDirectoryW(wide.c_str(), &attributes)) return std::nullopt;
    code = GetLastError();
  }
  return PathError("mkdir", clean, code);
}

Result<DirectorySecurity> Win32FileSystem::ReadDirectorySecurity(std::string_view path) {
  // The entry itself, not what a link of that name points to; shared every
  // way and asking only to read, so no one working in it is disturbed.
  HANDLE directory = CreateFileW(Widen(CleanWindowsPath(path)).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return PathError("security", path, GetLastError());
  Result<DirectorySecurity> security = SecurityOfDirectory(directory, path);
  CloseHandle(directory);
  return security;
}

Result<std::vector<std::string>> Win32FileSystem::ListDir(std::string_view path) {
  Result<std::vector<std::wstring>> wide = ListWide(Widen(CleanWindowsPath(path)), path);
  if (!wide) return wide.error();
  std::vector<std::string> names;
  names.reserve(wide->size());
  for (const std::wstring& name : *wide) names.push_back(Narrow(name));
  return names;
}

Status Win32FileSystem::RemoveFile(std::string_view path) {
  if (const DWORD code = DeleteFileHeld(Widen(path))) return PathError("remove", path, code);
  return std::nullopt;
}

Status Win32FileSystem::RemoveEmptyDir(std::string_view path) {
  if (const DWORD code = RemoveDirectoryHeld(Widen(path))) return PathError("remove", path, code);
  return std::nullopt;
}

Status Win32FileSystem::RemoveLink(std::string_view path) {
  if (const DWORD code = RemoveLinkHeld(Widen(path))) return PathError("remove", path, code);
  return std::nullopt;
}

// Through handles alone (tree_removal.h): whoever can write inside the tree
// can swap a folder for a junction at any moment, and a walk by path would
// follow it.
Status Win32FileSystem::RemoveTree(std::string_view path) {
  Win32EntryOpener opener;
  return RemoveTreeThroughHandles(opener, path);
}

Status Win32FileSystem::EmptyDir(std::string_view path) {
  Win32EntryOpener opener;
  return EmptyDirThroughHandles(opener, path);
}

Status Win32FileSystem::MoveFileOver(std::string_view from, std::string_view to) {
  const std::wstring source = Widen(from);
  const std::wstring target = Widen(to);
  // Write-through: the move is on disk when this returns, so a power cut
  // cannot bring back the old file after the caller went on.
  const DWORD code = RetryWhileHeld(
      [&] {
        return CodeUnless(
            MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
      },
      target, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  if (code) return Error("rename " + std::string(from) + " " + std::string(to) + ": " + SystemErrorText(code));
  return std::nullopt;
}

Status Win32FileSystem::Rename(std::string_view from, std::string_view to) {
  const std::wstring source = Widen(from);
  const std::wstring target = Widen(to);
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` fails the call, and
  // without MOVEFILE_COPY_ALLOWED a rename to another volume fails rather
  // than copying and deleting. MoveFileEx renames a link as the link. A
  // directory with a file open inside is refused while that file is held,
  // which is waited out like any hold.
  const DWORD code = RetryWhileHeld(
      [&] { return CodeUnless(MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)); });
  if (code) return Error("rename " + std::string(from) + " " + std::string(to) + ": " + SystemErrorText(code));
  return std::nullopt;
}

Result<uint64_t> Win32FileSystem::FreeSpace(std::string_view path) {
  std::string folder = CleanWindowsPath(path);
  for (;;) {
    // A UNC share is named with a trailing separator; any folder may be.
    const std::wstring wide = JoinWide(Widen(folder), L"");
    ULARGE_INTEGER free_to_caller;
    if (GetDiskFreeSpaceExW(wide.c_str(), &free_to_caller, nullptr, nullptr)) return free_to_caller.QuadPart;
    const DWORD code = GetLastError();
    const std::string parent = WindowsDirName(folder);
    if (!(IsMissing(code) || code == ERROR_DIRECTORY) || parent == folder) return PathError("statfs", path, code);
    folder = parent;
  }
}

Result<std::unique_ptr<RandomAccessFile>> Win32FileSystem::OpenRandomAccessFile(std::string_view path) {
  HANDLE file;
  if (const DWORD code = OpenHeld(Widen(path), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &file))
    return PathError("open", path, code);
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
  const std::wstring wide = Widen(path);
  HANDLE file;
  // A new name, the usual case, costs one call. CREATE_NEW with
  // FILE_FLAG_OPEN_REPARSE_POINT fails on any entry of that name, a link
  // included, without following it (the flag is refused with
  // CREATE_ALWAYS). Only then is the entry looked at, and truncated when it
  // is no link; in a folder that only administrators can write to, nobody
  // else can put a link there in between.
  DWORD code = OpenHeld(wide, GENERIC_WRITE, CREATE_NEW, attributes | FILE_FLAG_OPEN_REPARSE_POINT, &file);
  if (code == ERROR_FILE_EXISTS) {
    const DWORD existing = GetFileAttributesW(wide.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT))
      return LinkRefused("open", path);
    code = OpenHeld(wide, GENERIC_WRITE, CREATE_ALWAYS, attributes, &file);
  }
  if (code) return PathError("open", path, code);
  return std::unique_ptr<FileWriter>(std::make_unique<Win32FileWriter>(file, std::string(path)));
}

Result<std::unique_ptr<FileWriter>> Win32FileSystem::CreateLogWriter(std::string_view path) {
  // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT fails on any entry of that
  // name, a link included, and never follows it: a log is only ever a file
  // of its own. Others may read it while it is written, but neither write
  // nor delete it.
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  return std::unique_ptr<FileWriter>(std::make_unique<Win32LogWriter>(file, std::string(path)));
}

Result<std::unique_ptr<FileWriter>> Win32FileSystem::ReplaceWithAdminOnlyLog(std::string_view path) {
  Result<std::vector<unsigned char>> descriptor = MakeSecurityDescriptor(AdminOnlyFileSecurity());
  if (!descriptor) return Error("open " + std::string(path) + ": " + descriptor.error().message());
  const std::wstring wide = Widen(path);
  if (Status removed = RemoveAnythingButADirectory(wide, path)) return *removed;
  // Only a file created here gets the descriptor (an existing one keeps its
  // own), and CREATE_NEW with the open reparse point flag creates or fails:
  // whatever another program puts at the name meanwhile, a file or a link,
  // is neither opened nor followed. Naming Administrators as owner takes an
  // elevated administrator's or SYSTEM's token. Others may read the log as
  // it grows, as CreateLogWriter's.
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor->data(), FALSE};
  HANDLE file = INVALID_HANDLE_VALUE;
  const DWORD code = RetryWhileHeld(
      [&] {
        file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return CodeUnless(file != INVALID_HANDLE_VALUE);
      },
      wide, FILE_ATTRIBUTE_DIRECTORY);
  if (code) return PathError("open", path, code);
  return std::unique_ptr<FileWriter>(std::make_unique<Win32LogWriter>(file, std::string(path)));
}

Result<std::unique_ptr<HeldFile>> Win32FileSystem::CreateHeldFile(std::string_view path) {
  // CREATE_NEW fails on any entry of that name, and the open reparse point
  // flag keeps a link there from being followed: what another program left
  // or planted is never opened, and never removed either (in a folder
  // everyone may write to, the caller takes another name). Sharing reading
  // only: no other handle may write or delete it (or rename it) while it is
  // held, and deleting on close takes it away with the handle however the
  // process ends.
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  return std::unique_ptr<HeldFile>(std::make_unique<Win32HeldFile>(file, std::string(path)));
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

Result<int64_t> Win32FileSystem::ModifiedTime(std::string_view path) {
  // The attributes of the entry itself: a link's own, not its target's.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data))
    return PathError("stat", path, GetLastError());
  return static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime);
}

namespace {

class Win32DirectoryWatch : public DirectoryWatch {
 public:
  Win32DirectoryWatch(HANDLE notification, std::string path)
      : notification_(notification), path_(std::move(path)) {}
  ~Win32DirectoryWatch() override { FindCloseChangeNotification(notification_); }
  Win32DirectoryWatch(const Win32DirectoryWatch&) = delete;
  Win32DirectoryWatch& operator=(const Win32DirectoryWatch&) = delete;

  Result<bool> WaitForChange(std::chrono::milliseconds timeout) override {
    const auto ms = std::max<std::chrono::milliseconds::rep>(0, timeout.count());
    const DWORD waited =
        WaitForSingleObject(notification_, ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms));
    // After a timeout the same wait is simply waited again next time: asking
    // for the next change without having seen one may lose it.
    if (waited == WAIT_TIMEOUT) return false;
    if (waited != WAIT_OBJECT_0) return PathError("watch", path_, GetLastError());
    // Asked for at once, so that a change that comes while the caller looks
    // is kept for the next wait.
    if (!FindNextChangeNotification(notification_)) return PathError("watch", path_, GetLastError());
    return true;
  }

 private:
  HANDLE notification_;
  const std::string path_;
};

}  // namespace

Result<std::unique_ptr<DirectoryWatch>> Win32FileSystem::WatchDirectory(std::string_view path) {
  HANDLE notification =
      FindFirstChangeNotificationW(Widen(path).c_str(), FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (notification == INVALID_HANDLE_VALUE) return PathError("watch", path, GetLastError());
  return std::unique_ptr<DirectoryWatch>(std::make_unique<Win32DirectoryWatch>(notification, std::string(path)));
}

Result<std::string> Win32FileSystem::ReadWholeFileUnlessWritten(std::string_view path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathError("open", path, GetLastError());
  std::string contents;
  char chunk[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &read, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(file);
      return PathError("read", path, code);
    }
    if (read == 0) break;
    contents.append(chunk, read);
  }
  CloseHandle(file);
  return contents;
}

}  // namespace orvanto

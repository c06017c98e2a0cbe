#include "platform/tree_removal-win32.h"

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <vector>

#include "platform/file_disposition-win32.h"
#include "platform/held_retry.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// ntdll's own, which every process has loaded; MinGW's import library for
// it is not linked.
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NTSTATUS);

struct Ntdll {
  NtCreateFileCall create_file = nullptr;
  RtlNtStatusToDosErrorCall to_dos_error = nullptr;
};

const Ntdll& NtdllCalls() {
  static const Ntdll calls = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    Ntdll found;
    if (ntdll == nullptr) return found;
    found.create_file =
        reinterpret_cast<NtCreateFileCall>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtCreateFile")));
    found.to_dos_error = reinterpret_cast<RtlNtStatusToDosErrorCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    return found;
  }();
  return calls;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Listing, telling what it is, deleting, and clearing a read-only
// attribute that an older Windows will not delete past.
constexpr ACCESS_MASK kRemovalAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kListingAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

DWORD CodeUnless(BOOL ok) { return ok ? 0 : GetLastError(); }

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// What another program's brief hold gives, or a name deleted without POSIX
// semantics that waits for its holder to let go.
bool FailsWhileHeld(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

template <typename Attempt>
DWORD RetryWhileHeld(Attempt attempt) {
  return RetryAfterWaits(attempt, FailsWhileHeld, Sleep);
}

Error Reason(DWORD code) { return Error(SystemErrorText(code)); }

Result<DWORD> AttributesOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return Reason(GetLastError());
  return information.dwFileAttributes;
}

class Win32OpenEntry : public OpenEntry {
 public:
  explicit Win32OpenEntry(HANDLE handle) : handle_(handle) {}
  ~Win32OpenEntry() override { CloseHandle(handle_); }
  Win32OpenEntry(const Win32OpenEntry&) = delete;
  Win32OpenEntry& operator=(const Win32OpenEntry&) = delete;

  Result<EntryKind> Kind() override {
    Result<DWORD> attributes = AttributesOf(handle_);
    if (!attributes) return attributes.error();
    // Any reparse point is left as it is, never entered: a junction, a
    // mount point or a symbolic link most of all.
    if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
    return (*attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory : EntryKind::kFile;
  }

  Result<std::vector<std::u16string>> List() override {
    // The handle is fresh and listed once, so the first call starts at the
    // directory's beginning; each further call goes on where the last ended.
    std::vector<uint64_t> buffer(64 * 1024 / sizeof(uint64_t));
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
    std::vector<std::u16string> names;
    for (;;) {
      if (!GetFileInformationByHandleEx(handle_, FileIdBothDirectoryInfo, buffer.data(), size)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES) break;
        return Reason(code);
      }
      const char* at = reinterpret_cast<const char*>(buffer.data());
      for (;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        const std::u16string name(reinterpret_cast<const char16_t*>(entry->FileName),
                                  entry->FileNameLength / sizeof(char16_t));
        if (name != u"." && name != u"..") names.push_back(name);
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
    return names;
  }

  Result<std::unique_ptr<OpenEntry>> OpenChild(std::u16string_view name) override {
    const Ntdll& ntdll = NtdllCalls();
    if (ntdll.create_file == nullptr || ntdll.to_dos_error == nullptr) return Reason(ERROR_PROC_NOT_FOUND);
    std::u16string buffer(name);
    UNICODE_STRING object_name;
    object_name.Length = static_cast<USHORT>(buffer.size() * sizeof(char16_t));
    object_name.MaximumLength = object_name.Length;
    object_name.Buffer = reinterpret_cast<PWSTR>(buffer.data());
    // The name is looked up in the directory this handle holds, wherever
    // that is now, and FILE_OPEN_REPARSE_POINT opens what is found as
    // itself: a link put there meanwhile is opened as the link.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, handle_, nullptr);
    HANDLE child = INVALID_HANDLE_VALUE;
    const DWORD code = RetryWhileHeld([&]() -> DWORD {
      IO_STATUS_BLOCK io;
      const NTSTATUS status = ntdll.create_file(&child, kRemovalAccess, &attributes, &io, nullptr, 0, kShareAll,
                                                FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                                nullptr, 0);
      return status >= 0 ? 0 : ntdll.to_dos_error(status);
    });
    if (IsMissing(code)) return std::unique_ptr<OpenEntry>();
    if (code) return Reason(code);
    return std::unique_ptr<OpenEntry>(std::make_unique<Win32OpenEntry>(child));
  }

  Status Delete() override {
    const DWORD code = RetryAfterWaits(
        [&] {
          const DWORD listed = StillHoldsEntries();
          return listed ? listed : MarkForDeletion(handle_);
        },
        [](DWORD failed) { return failed == ERROR_DIR_NOT_EMPTY || FailsWhileHeld(failed); }, Sleep);
    if (code) return Reason(code);
    return std::nullopt;
  }

 private:
  // ERROR_DIR_NOT_EMPTY for a directory that still lists an entry, such as
  // a name deleted without POSIX semantics whose holder has not let go.
  // Windows refuses to mark such a directory for deletion, but Wine takes
  // the mark and then keeps the directory without a word.
  DWORD StillHoldsEntries() {
    Result<EntryKind> kind = Kind();
    if (!kind || *kind != EntryKind::kDirectory) return 0;
    // From the directory's beginning, whatever was listed before.
    std::vector<uint64_t> buffer(4096 / sizeof(uint64_t));
    if (!GetFileInformationByHandleEx(handle_, FileIdBothDirectoryRestartInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(uint64_t))))
      return 0;  // nothing listed (or no restart here): the mark decides
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::u16string_view name(reinterpret_cast<const char16_t*>(entry->FileName),
                                     entry->FileNameLength / sizeof(char16_t));
      if (name != u"." && name != u"..") return ERROR_DIR_NOT_EMPTY;
      if (entry->NextEntryOffset == 0) return 0;
      at += entry->NextEntryOffset;
    }
  }

  const HANDLE handle_;
};

}  // namespace

DWORD MarkForDeletion(HANDLE handle) {
  // FILE_DISPOSITION_INFO_EX, which Windows numbers 21 among the classes.
  const auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  struct {
    DWORD Flags;
  } posix = {FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  DWORD code = CodeUnless(SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix));
  if (code == ERROR_INVALID_PARAMETER) {
    posix.Flags &= ~DWORD{FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    code = CodeUnless(SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix));
  }
  // ERROR_ACCESS_DENIED is also what a read-only file gives where the flag
  // for it is missing; the plain disposition then fails the same way for
  // anything else.
  if (!(code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
        code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_ACCESS_DENIED))
    return code;
  FILE_DISPOSITION_INFO plain = {TRUE};
  code = CodeUnless(SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain));
  if (code != ERROR_ACCESS_DENIED) return code;
  Result<DWORD> attributes = AttributesOf(handle);
  if (!attributes || !(*attributes & FILE_ATTRIBUTE_READONLY)) return code;
  // Zero times leave them as they are; zero attributes would too, hence
  // FILE_ATTRIBUTE_NORMAL when nothing else is left.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = *attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return code;
  return CodeUnless(SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain));
}

Result<std::unique_ptr<OpenEntry>> Win32EntryOpener::Open(std::string_view path, Purpose purpose) {
  const std::wstring wide = Widen(path);
  const bool removal = purpose == Purpose::kRemoval;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Backup semantics open a directory too; FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link there as the link.
  const DWORD code = RetryWhileHeld([&] {
    handle = CreateFileW(wide.c_str(), removal ? kRemovalAccess : kListingAccess, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return CodeUnless(handle != INVALID_HANDLE_VALUE);
  });
  if (IsMissing(code)) {
    if (removal) return std::unique_ptr<OpenEntry>();
    return Reason(ERROR_PATH_NOT_FOUND);
  }
  if (code) return Reason(code);
  auto entry = std::make_unique<Win32OpenEntry>(handle);
  if (!removal) {
    Result<EntryKind> kind = entry->Kind();
    if (!kind) return kind.error();
    if (*kind == EntryKind::kFile) return Reason(ERROR_DIRECTORY);
  }
  return std::unique_ptr<OpenEntry>(std::move(entry));
}

}  // namespace orvanto

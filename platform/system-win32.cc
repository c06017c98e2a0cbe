// rand_s is declared only with this, before the C library's headers.
#define _CRT_RAND_S
#include "platform/system-win32.h"

#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <malloc.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "platform/command_line.h"
#include "platform/win32_text.h"

namespace orvanto {

std::optional<std::string> Win32System::GetEnv(std::string_view name) {
  const std::wstring wide_name = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                            static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);
  }
}

Result<std::string> Win32System::HostName() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size))
    return Error(SystemErrorText(GetLastError()));
  return Narrow(std::wstring_view(name, size));
}

Status Win32System::RandomBytes(unsigned char* buffer, size_t size) {
  // The C run-time's generator, the system's own (RtlGenRandom), needs no
  // library of its own: the request's identifier and the console command's
  // pipe come before the first line, and BCrypt, which Wine loads with
  // GnuTLS, is left for the package's digest.
  while (size > 0) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return Error("rand_s failed");
    const size_t piece = std::min(size, sizeof value);
    std::memcpy(buffer, &value, piece);
    buffer += piece;
    size -= piece;
  }
  return std::nullopt;
}

int64_t Win32System::HeapBytesInUse() {
  // malloc of the C run-time draws from this heap; walking it sums exactly
  // the blocks that are still allocated.
  HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  if (heap == nullptr || !HeapLock(heap)) return 0;
  int64_t total = 0;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry))
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += static_cast<int64_t>(entry.cbData);
  HeapUnlock(heap);
  return total;
}

Status Win32System::SetEnv(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str()))
    return Error("setenv: " + SystemErrorText(GetLastError()));
  return std::nullopt;
}

bool Win32System::IsUserAnAdmin() {
  // What shell32's IsUserAnAdmin answers, asked the way its documentation
  // recommends: loading shell32 (and the user32 and gdi32 it brings) for it
  // cost tens of milliseconds before the first line. A token in which the
  // Administrators group is only for denying (an administrator not elevated)
  // is not a member.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
  BOOL member = FALSE;
  return CheckTokenMembership(nullptr, sid, &member) && member;
}

namespace {

class BCryptSha256 : public Sha256 {
 public:
  BCryptSha256() {
    if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) algorithm_ = nullptr;
    if (algorithm_ != nullptr && BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) < 0)
      hash_ = nullptr;
  }
  ~BCryptSha256() override {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  void Update(const char* data, size_t size) override {
    if (hash_ == nullptr) return;
    while (size > 0) {
      const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
      BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece, 0);
      data += piece;
      size -= piece;
    }
  }
  std::string HexDigest() override {
    unsigned char digest[32];
    // A provider that failed to open gives a digest that matches nothing.
    if (hash_ == nullptr || BCryptFinishHash(hash_, digest, sizeof digest, 0) < 0) return "unavailable";
    std::string hex;
    for (unsigned char b : digest) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    return hex;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256> Win32System::NewSha256() { return std::make_unique<BCryptSha256>(); }

std::string Win32System::TempDir() {
  // GetTempPath2W (Windows 11, and Windows 10 since its 2022 updates) gives
  // a program running as SYSTEM a folder only SYSTEM can write
  // (C:\Windows\SystemTemp) instead of C:\Windows\Temp, which every user
  // can write; for everyone else it answers as GetTempPathW does.
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  const auto get_temp_path2 = reinterpret_cast<GetTempPath2>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t path[MAX_PATH + 1];
  DWORD n = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, path) : 0;
  if (n == 0 || n > MAX_PATH) n = GetTempPathW(MAX_PATH + 1, path);
  if (n > MAX_PATH) n = 0;
  std::string dir = Narrow(std::wstring_view(path, n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

Result<uint32_t> Win32System::SessionId() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
    return Error("ProcessIdToSessionId: " + SystemErrorText(GetLastError()));
  return static_cast<uint32_t>(session);
}

namespace {

// A known folder as the shell knows it, without a trailing separator (a
// drive's root keeps its own). Not verified: whether the folder is there
// (and may be opened) shows when something is made in it, with an error
// that names the path rather than a shell code.
Result<std::string> KnownFolder(REFKNOWNFOLDERID id, std::string_view shown) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::string dir = SUCCEEDED(hr) && path != nullptr ? Narrow(path) : std::string();
  // Freed whether the call succeeded or not, as its documentation asks.
  CoTaskMemFree(path);
  if (FAILED(hr))
    return Error(Format("SHGetKnownFolderPath(%s): %s (0x%08X)", shown,
                        SystemErrorText(static_cast<unsigned long>(hr)), static_cast<uint32_t>(hr)));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (dir.empty()) return Error(Format("SHGetKnownFolderPath(%s): 路径为空", shown));
  return dir;
}

}  // namespace

Result<std::string> Win32System::ProgramDataDir() { return KnownFolder(FOLDERID_ProgramData, "ProgramData"); }

// Where the shell puts the desktop: redirected to a share, or moved into
// OneDrive, it is not the profile's Desktop folder.
Result<std::string> Win32System::DesktopDir() { return KnownFolder(FOLDERID_Desktop, "Desktop"); }

Result<std::string> Win32System::ProgramPath() {
  // A path longer than the buffer comes back cut short, with the buffer's
  // size as its length: the buffer grows until the whole path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Error("GetModuleFileNameW: " + SystemErrorText(GetLastError()));
    if (n < path.size()) return Narrow(std::wstring_view(path.data(), n));
    if (path.size() >= 32768) return Error("GetModuleFileNameW: " + SystemErrorText(ERROR_INSUFFICIENT_BUFFER));
    path.resize(path.size() * 2);
  }
}

// Only SYSTEM and Administrators may open the lock (and the namespace it
// lives in), for everything they offer. Nobody else may open it at all, not
// even to read its security: any handle keeps the object, and with it the
// lock, alive, so a user allowed one could hold off every later run.
const wchar_t kMachineLockSecurity[] = L"D:P(A;;0x1f0001;;;SY)(A;;0x1f0001;;;BA)";
const wchar_t kMachineLockNamespaceSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

namespace {

// The alias of the installer's private namespace, whose boundary is the
// Administrators group: only a process that holds that group, enabled, can
// make or open it, so no ordinary user can make the lock's name first.
constexpr wchar_t kLockNamespace[] = L"Orvanto";

class Win32MachineLock : public MachineLock {
 public:
  Win32MachineLock(HANDLE mutex, HANDLE space, BOOLEAN(WINAPI* close_space)(HANDLE, ULONG))
      : mutex_(mutex), space_(space), close_space_(close_space) {}
  // Released first when this thread owns it, so that a waiter learns the run
  // ended rather than that it was abandoned (a mutex released on another
  // thread than the one that made it fails harmlessly). Closing the last
  // handle takes the name away; the system does the same when the process
  // ends in any way. The namespace stays for whoever else has it open.
  ~Win32MachineLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    if (space_ != nullptr) close_space_(space_, 0);
  }
  Win32MachineLock(const Win32MachineLock&) = delete;
  Win32MachineLock& operator=(const Win32MachineLock&) = delete;

 private:
  HANDLE mutex_;
  HANDLE space_;
  BOOLEAN(WINAPI* close_space_)(HANDLE, ULONG);
};

// The namespace functions, looked up rather than imported: a system without
// them (Wine among them) must still start the installer.
struct NamespaceApi {
  HANDLE(WINAPI* create_boundary)(LPCWSTR, ULONG) = nullptr;
  BOOL(WINAPI* add_sid)(HANDLE*, PSID) = nullptr;
  VOID(WINAPI* delete_boundary)(HANDLE) = nullptr;
  HANDLE(WINAPI* create_space)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR) = nullptr;
  HANDLE(WINAPI* open_space)(LPVOID, LPCWSTR) = nullptr;
  BOOLEAN(WINAPI* close_space)(HANDLE, ULONG) = nullptr;

  bool complete() const {
    return create_boundary && add_sid && delete_boundary && create_space && open_space && close_space;
  }
};

template <typename F>
void LookUp(HMODULE module, const char* name, F& function) {
  function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

NamespaceApi FindNamespaceApi() {
  NamespaceApi api;
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return api;
  LookUp(kernel32, "CreateBoundaryDescriptorW", api.create_boundary);
  LookUp(kernel32, "AddSIDToBoundaryDescriptor", api.add_sid);
  LookUp(kernel32, "DeleteBoundaryDescriptor", api.delete_boundary);
  LookUp(kernel32, "CreatePrivateNamespaceW", api.create_space);
  LookUp(kernel32, "OpenPrivateNamespaceW", api.open_space);
  LookUp(kernel32, "ClosePrivateNamespace", api.close_space);
  return api;
}

Error LockError(std::string_view what, DWORD code) {
  return Error("CreateMutex " + std::string(what) + ": " + SystemErrorText(code));
}

// The installer's namespace, made or, when another run made it, opened.
Result<HANDLE> OpenLockNamespace(const NamespaceApi& api) {
  HANDLE boundary = api.create_boundary(kLockNamespace, 0);
  if (boundary == nullptr) return LockError("(boundary)", GetLastError());
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sid_size) || !api.add_sid(&boundary, sid)) {
    const DWORD code = GetLastError();
    api.delete_boundary(boundary);
    return LockError("(boundary)", code);
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kMachineLockNamespaceSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    const DWORD code = GetLastError();
    api.delete_boundary(boundary);
    return LockError("(namespace)", code);
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  HANDLE space = nullptr;
  DWORD code = ERROR_SUCCESS;
  // A namespace whose maker has just closed it can no longer be opened and
  // not yet be made again; that passes within a few tries.
  for (int attempt = 0; attempt < 5 && space == nullptr; ++attempt) {
    space = api.create_space(&attributes, boundary, kLockNamespace);
    if (space != nullptr) break;
    code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) break;
    space = api.open_space(boundary, kLockNamespace);
    if (space == nullptr) code = GetLastError();
  }
  LocalFree(descriptor);
  api.delete_boundary(boundary);
  if (space == nullptr) return LockError("(namespace)", code);
  return space;
}

}  // namespace

Result<std::unique_ptr<MachineLock>> Win32System::TakeMachineLock(std::string_view name) {
  const NamespaceApi api = FindNamespaceApi();
  HANDLE space = nullptr;
  std::wstring full_name;
  if (api.complete()) {
    Result<HANDLE> opened = OpenLockNamespace(api);
    if (!opened) return opened.error();
    space = *opened;
    full_name = std::wstring(kLockNamespace) + L"\\" + Widen(name);
  } else {
    // Only where the system has no private namespaces: Wine, which has no
    // ordinary users to fear either.
    full_name = L"Global\\" + Widen(name);
  }
  const std::string shown = Narrow(full_name);
  auto close_space = [&] {
    if (space != nullptr) api.close_space(space, 0);
  };
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kMachineLockSecurity, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    const DWORD code = GetLastError();
    close_space();
    return LockError(shown, code);
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  // The lock is the name's existence: whoever makes the mutex holds it, and a
  // mutex already there, made by any run, means another holds it. It is made
  // owned as well, so a program that waits on it instead sees it held too.
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(&attributes, TRUE, full_name.c_str());
  const DWORD code = GetLastError();
  LocalFree(descriptor);
  if (mutex != nullptr && code != ERROR_ALREADY_EXISTS)
    return std::unique_ptr<MachineLock>(std::make_unique<Win32MachineLock>(mutex, space, api.close_space));
  close_space();
  if (mutex != nullptr) {
    CloseHandle(mutex);
    return std::unique_ptr<MachineLock>();
  }
  // Made by a run whose rules keep us out, or another kind of object of that
  // name (an event says ERROR_INVALID_HANDLE): either way not ours to take.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_HANDLE) return std::unique_ptr<MachineLock>();
  return LockError(shown, code);
}

void HardenDllSearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

std::vector<std::string> CommandLineArguments() {
  const wchar_t* line = GetCommandLineW();
  if (line[0] != L'\0') return SplitCommandLine(Narrow(line));
  // What CommandLineToArgvW gives for an empty line.
  wchar_t path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  return {Narrow(std::wstring_view(path, n))};
}

uint32_t Win32System::ProcessId() { return GetCurrentProcessId(); }

}  // namespace orvanto

/*
 * Looks up, starts and deletes Windows services by name through the service control manager. Each
 * operation connects to the manager, opens the service with just the rights it needs, makes its
 * call and returns either a result or an error naming the failed call. Nothing is kept between
 * operations: both handles are locals that close on every return path, the service before the
 * manager. Outcomes that already match what the caller wants, such as deleting a missing service,
 * are reported as success.
 */
#include "platform/services-win32.h"

#include <windows.h>

#include <vector>

#include "base/format.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// Owns one handle, which may be null after a failed open; callers test for that before using it.
// Copying is disabled because two owners would close the same handle twice.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

Error ServiceError(std::string_view call, std::string_view name, DWORD code) {
  return Error(Format("%s %s: %s", call, name, SystemErrorText(code)));
}

// Connecting asks for nothing more than to open services by name.
SC_HANDLE ConnectToManager() { return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT); }

// Reads the thread's last error itself, so call it straight after the failed connect, before
// another Windows call can overwrite the code.
Error ManagerError() { return Error(Format("OpenSCManagerW: %s", SystemErrorText(GetLastError()))); }

}  // namespace

Result<std::optional<ServiceState>> Win32Services::Query(std::string_view name) {
  const ServiceHandle manager(ConnectToManager());
  if (!manager) return ManagerError();
  const ServiceHandle service(
      OpenServiceW(manager.get(), Widen(name).c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD code = GetLastError();
    // Absence is a successful answer, an empty optional, so callers can tell it from a failed
    // lookup.
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) return std::optional<ServiceState>();
    return ServiceError("OpenServiceW", name, code);
  }

  // Asked for its size first; asked again if the configuration grew
  // between the two calls. Pointer-sized pieces keep the structure aligned.
  std::vector<ULONG_PTR> buffer;
  QUERY_SERVICE_CONFIGW* config = nullptr;
  // The first pass offers no buffer and only learns the size. If 300 bytes are needed and pointers
  // take 8, the buffer becomes 38 elements, 304 bytes, and the next pass fills it. Failing when
  // `needed` is no larger than `size` keeps the loop from repeating without growth.
  for (DWORD needed = 0;;) {
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR));
    config = buffer.empty() ? nullptr : reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (QueryServiceConfigW(service.get(), config, size, &needed)) break;
    const DWORD code = GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER || needed <= size) return ServiceError("QueryServiceConfigW", name, code);
    buffer.resize((needed + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
  }

  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed))
    return ServiceError("QueryServiceStatusEx", name, GetLastError());

  ServiceState state;
  // The path string lies inside `buffer`, so it is converted to an owned string before the buffer
  // goes.
  state.command_line = config->lpBinaryPathName == nullptr ? std::string() : Narrow(config->lpBinaryPathName);
  // A service asked to start counts as running: it is on its way there,
  // and asking again would only be refused as already running.
  state.running = status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_START_PENDING;
  return std::optional<ServiceState>(std::move(state));
}

Status Win32Services::Start(std::string_view name) {
  const ServiceHandle manager(ConnectToManager());
  if (!manager) return ManagerError();
  const ServiceHandle service(OpenServiceW(manager.get(), Widen(name).c_str(), SERVICE_START));
  if (!service) return ServiceError("OpenServiceW", name, GetLastError());
  if (!StartServiceW(service.get(), 0, nullptr)) {
    const DWORD code = GetLastError();
    if (code != ERROR_SERVICE_ALREADY_RUNNING) return ServiceError("StartServiceW", name, code);
  }
  return std::nullopt;
}

Status Win32Services::Delete(std::string_view name) {
  const ServiceHandle manager(ConnectToManager());
  if (!manager) return ManagerError();
  const ServiceHandle service(OpenServiceW(manager.get(), Widen(name).c_str(), DELETE));
  if (!service) {
    const DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) return std::nullopt;
    return ServiceError("OpenServiceW", name, code);
  }
  // Marked before, by someone else or an earlier run: it goes all the same.
  if (!DeleteService(service.get())) {
    const DWORD code = GetLastError();
    if (code != ERROR_SERVICE_MARKED_FOR_DELETE) return ServiceError("DeleteService", name, code);
  }
  return std::nullopt;
}

}  // namespace orvanto

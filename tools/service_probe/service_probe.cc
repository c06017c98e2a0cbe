// Test program: a service that only runs until it is told to stop, so
// platform_tests can start a real one through the service control manager.
// Registered as a service of its own process, it takes no arguments; the
// name it was registered under does not matter to it.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop = nullptr;

void Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    SetEvent(stop);
  }
  return NO_ERROR;
}

void WINAPI Run(DWORD, wchar_t**) {
  // The event first: a stop may come as soon as the service reports running.
  stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  status_handle = RegisterServiceCtrlHandlerExW(L"", Control, nullptr);
  if (status_handle == nullptr || stop == nullptr) return;
  Report(SERVICE_RUNNING);
  WaitForSingleObject(stop, INFINITE);
  Report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
  // A service of its own process: the name in the table is not looked at.
  SERVICE_TABLE_ENTRYW services[] = {{const_cast<wchar_t*>(L""), Run}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(services) ? 0 : 1;
}

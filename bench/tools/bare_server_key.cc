// Benchmark baseline: the plainest way to get the ID server's key, with
// nothing of the installer in it: the program started in the directory with
// its standard handles on the null device, its key file looked for every
// millisecond instead of once a second, the program terminated and waited
// for. What is left is what the server itself and Wine's process start cost,
// the floor of the installer's key step.
//
//   bare_server_key PROGRAM DIR
//
// A key file left in DIR from before is deleted first. Prints one line of
// JSON: key_ms (from the start call to the first look that finds
// id_ed25519.pub holding something) and elapsed_ms (to the program's end
// after it was terminated), so the process start of this program is left out.
// Exit status 1 when the start fails or no key comes within 60 seconds, 2 for
// a bad command line.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "bare_server_key: %s failed: %lu\n", what, GetLastError());
  return 1;
}

bool HoldsSomething(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
         (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: bare_server_key PROGRAM DIR\n", stderr);
    return 2;
  }
  const std::wstring dir = argv[2];
  const std::wstring key = dir + L"\\id_ed25519.pub";
  DeleteFileW(key.c_str());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return Fail("CreateFileW NUL");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";

  const auto start = std::chrono::steady_clock::now();
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, dir.c_str(),
                      &startup, &process))
    return Fail("CreateProcessW");
  const auto deadline = start + std::chrono::seconds(60);
  bool found = false;
  while (!(found = HoldsSomething(key)) && std::chrono::steady_clock::now() < deadline) Sleep(1);
  const auto keyed = std::chrono::steady_clock::now();
  TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  const auto ended = std::chrono::steady_clock::now();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(null_device);
  if (!found) {
    std::fputs("bare_server_key: no key within 60 seconds\n", stderr);
    return 1;
  }
  using Ms = std::chrono::duration<double, std::milli>;
  std::printf("{\"key_ms\":%.3f,\"elapsed_ms\":%.3f}\n", Ms(keyed - start).count(), Ms(ended - start).count());
  return 0;
}

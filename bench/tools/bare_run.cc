// Benchmark baseline: the plainest run of one program, as the installer
// runs the Windows tools it needs (the console size, the checks), with
// nothing of the installer in it: one CreateProcess of the command line as
// given, its output read through a pipe to its end and dropped, the wait for
// its end. What is left is what the program itself and Wine's process start
// cost.
//
//   bare_run [--console] COMMAND_LINE
//
// With --console the program gets this program's own standard input and the
// null device for its output, as the installer's console-size command does;
// otherwise the null device for its input and one pipe for both outputs.
// Prints one line of JSON: exit_code, bytes (of output read) and elapsed_ms
// (from the start call to the program's end, output read through), so the
// start of this program is left out. Exit status 1 when the program cannot
// be started, 2 for a bad command line.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "bare_run: %s failed: %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool console = argc == 3 && std::wcscmp(argv[1], L"--console") == 0;
  if (argc != 2 && !console) {
    std::fputs("usage: bare_run [--console] COMMAND_LINE\n", stderr);
    return 2;
  }
  std::wstring command = argv[argc - 1];
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return Fail("CreateFileW NUL");
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (console) {
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = startup.hStdError = null_device;
  } else {
    if (!CreatePipe(&reader, &writer, &inherit, 0)) return Fail("CreatePipe");
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    startup.hStdInput = null_device;
    startup.hStdOutput = startup.hStdError = writer;
  }
  PROCESS_INFORMATION process{};

  const auto start = std::chrono::steady_clock::now();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return Fail("CreateProcessW");
  unsigned long long bytes = 0;
  if (!console) {
    CloseHandle(writer);
    char buffer[8192];
    DWORD read = 0;
    while (ReadFile(reader, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes += read;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (reader != nullptr) CloseHandle(reader);
  CloseHandle(null_device);
  std::printf("{\"exit_code\":%lu,\"bytes\":%llu,\"elapsed_ms\":%.3f}\n", code, bytes, elapsed_ms);
  return 0;
}

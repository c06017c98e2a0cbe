// Benchmark baseline: the least a MinGW program does before its first byte
// of output, built and linked as the installer is, so that the installer's
// start-up is measured against what Wine and the C++ runtime cost anyway.
//
//   hello_world [--console-size]
//
// With --console-size it first runs, and waits for, the console-size
// command the installer runs before its first line, so the installer's own
// start-up can be told apart from that command's.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--console-size") == 0) {
    wchar_t command[] = L"cmd /C mode con: cols=120 lines=30";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  std::fputs("hello\n", stdout);
  std::fflush(stdout);
  return 0;
}

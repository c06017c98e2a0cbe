// Test program: what the Windows process layer does with real processes,
// for platform_tests and tests/integration under Wine.
//
//   process_probe sleep
//       runs until it is ended from outside
//   process_probe start PROGRAM [ARG]...
//       starts PROGRAM as the installer starts a server (Win32Processes'
//       Start, in the current directory), prints "started", then runs until
//       it is ended from outside
//   process_probe hold [exit]
//       starts a copy of itself in "sleep" mode that inherits its standard
//       output, prints its own process id and the copy's ("PID COPY\n"),
//       then runs until it is ended from outside, or with "exit" exits with
//       0, leaving the copy to hold the output open
//   process_probe record FILE [ARG]...
//       writes its working directory and then each ARG, one per line, into
//       FILE (whole or not at all), then exits with 0
//   process_probe flood
//       writes lines to standard output for ever, as fast as they are read
//   process_probe inherits HANDLE FILE
//       sets the event whose handle value is HANDLE (decimal), as a child
//       that inherited the parent's handle would (the parent sees whether
//       its event was set), then writes "tried\n" into FILE (whole or not
//       at all) and exits with 0
//   process_probe interruptible
//       registers an interruption handler through Win32Console and prints
//       "ready"; when interrupted the handler prints "interrupted", takes a
//       moment over its clean-up and prints "cleaned up". Uninterrupted, it
//       prints "not interrupted" after 30 seconds and exits with 3
//   process_probe closing-wait STATUS
//       registers an interruption handler as "interruptible" does, begins
//       the run's closing wait (Win32Console's BeginClosingWait with STATUS),
//       prints "ready" and waits as the installer does for its last key:
//       the command interpreter's pause through Win32Processes, reading the
//       console itself (CONIN$) whatever standard input was. Then it prints
//       "wait ended" and exits with STATUS
//
// Lines are UTF-8 on standard output, ended by "\n". A bad command line or a
// failed start: a message on standard error and exit status 2.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console-win32.h"
#include "platform/system-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

int Fail(Console& console, const std::string& message) {
  console.WriteErr("process_probe: " + message + "\n");
  return 2;
}

[[noreturn]] void RunUntilEnded() {
  for (;;) Sleep(INFINITE);
}

int Start(Console& console, const std::vector<std::string>& args) {
  Win32System system;
  Win32Processes processes(system);
  wchar_t directory[MAX_PATH];
  const DWORD size = GetCurrentDirectoryW(MAX_PATH, directory);
  if (size == 0 || size >= MAX_PATH) return Fail(console, "no working directory");
  Result<std::unique_ptr<ChildProcess>> child =
      processes.Start(args[2], std::vector<std::string>(args.begin() + 3, args.end()),
                      Narrow(std::wstring_view(directory, size)));
  if (!child) return Fail(console, child.error().message());
  console.WriteOut("started\n");
  RunUntilEnded();
}

int Hold(Console& console, bool exit) {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return Fail(console, "no program path");
  std::wstring command_line = L"\"" + std::wstring(path, size) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    return Fail(console, "cannot start a copy");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  console.WriteOut(std::to_string(GetCurrentProcessId()) + " " + std::to_string(info.dwProcessId) + "\n");
  if (exit) return 0;
  RunUntilEnded();
}

// Written aside and renamed, so a test polling for the file never reads
// half of it.
int WriteWhole(Console& console, const std::string& target, const std::string& text) {
  const std::wstring path = Widen(target);
  const std::wstring temp = path + L".tmp";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(console, "cannot write " + target);
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  CloseHandle(file);
  if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    return Fail(console, "cannot write " + target);
  return 0;
}

int Record(Console& console, const std::vector<std::string>& args) {
  wchar_t directory[MAX_PATH];
  const DWORD size = GetCurrentDirectoryW(MAX_PATH, directory);
  std::string text = Narrow(std::wstring_view(directory, size < MAX_PATH ? size : 0)) + "\n";
  for (size_t i = 3; i < args.size(); ++i) text += args[i] + "\n";
  return WriteWhole(console, args[2], text);
}

[[noreturn]] void Flood() {
  const char line[] = "0123456789012345678901234567890123456789\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  while (WriteFile(out, line, sizeof line - 1, &written, nullptr)) {
  }
  ExitProcess(3);
}

int Inherits(Console& console, const std::string& handle_text, const std::string& file) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(handle_text.c_str(), &end, 10);
  if (end == handle_text.c_str() || *end != '\0') return Fail(console, "bad HANDLE: " + handle_text);
  // Not inherited, the value names nothing here or something of the
  // probe's own: either way the parent's event stays unset.
  SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)));
  return WriteWhole(console, file, "tried\n");
}

int Interruptible(Console& console) {
  console.SetInterruptHandler([&console] {
    console.WriteOut("interrupted\n");
    // Long enough that a process ended as soon as the event arrived, or
    // before the handler returned, would never print the next line.
    Sleep(300);
    console.WriteOut("cleaned up\n");
  });
  console.WriteOut("ready\n");
  Sleep(30000);
  console.WriteOut("not interrupted\n");
  return 3;
}

int ClosingWait(Console& console, const std::string& status_text) {
  char* end = nullptr;
  const unsigned long status = std::strtoul(status_text.c_str(), &end, 10);
  if (end == status_text.c_str() || *end != '\0') return Fail(console, "bad STATUS: " + status_text);
  console.SetInterruptHandler([&console] { console.WriteOut("interrupted\n"); });
  // An administrator's window: the wait reads the keyboard.
  HANDLE keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  if (keyboard == INVALID_HANDLE_VALUE || !SetStdHandle(STD_INPUT_HANDLE, keyboard))
    return Fail(console, "no console input: " + SystemErrorText(GetLastError()));
  console.BeginClosingWait(static_cast<int>(status));
  console.WriteOut("ready\n");
  Win32System system;
  Win32Processes processes(system);
  (void)processes.RunWithConsoleInput("cmd", {"/C", "pause"});
  console.WriteOut("wait ended\n");
  return static_cast<int>(status);
}

int Main() {
  Win32Console console;
  const std::vector<std::string> args = CommandLineArguments();
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "sleep" && args.size() == 2) RunUntilEnded();
  if (mode == "start" && args.size() >= 3) return Start(console, args);
  if (mode == "hold" && (args.size() == 2 || (args.size() == 3 && args[2] == "exit")))
    return Hold(console, args.size() == 3);
  if (mode == "record" && args.size() >= 3) return Record(console, args);
  if (mode == "flood" && args.size() == 2) Flood();
  if (mode == "inherits" && args.size() == 4) return Inherits(console, args[2], args[3]);
  if (mode == "interruptible" && args.size() == 2) return Interruptible(console);
  if (mode == "closing-wait" && args.size() == 3) return ClosingWait(console, args[2]);
  return Fail(console, "usage: process_probe sleep | start PROGRAM [ARG]... | hold [exit] | record FILE [ARG]... | "
                       "flood | inherits HANDLE FILE | interruptible | closing-wait STATUS");
}

}  // namespace
}  // namespace orvanto

int main() { return orvanto::Main(); }

// Test program: interrupts another program the way a console does, to see
// under Wine what an interrupted program does.
//
//   console_interrupt ctrl-c|ctrl-break WHEN PROGRAM [ARG]...
//
// Starts PROGRAM (a full path) in this console with this program's standard
// streams; for ctrl-break in a process group of its own. Without a console
// (Wine gives none to a program whose streams are all pipes or files) it
// makes one first, which PROGRAM then shares. WHEN is a number of
// milliseconds to wait, or "after:PATH" to wait until the file PATH exists
// (a test makes it once PROGRAM has come to where it should be interrupted;
// after 5 minutes it gives up: "not sent: no PATH"). Then it sends the
// event: ctrl-break to PROGRAM's group, ctrl-c to the whole console (a group
// of its own would ignore it), which this program itself ignores.
// It prints, on standard error so as not to mix with PROGRAM's output,
//   "sent", or "not sent: <error>" and then ends PROGRAM at once;
// once sent, it waits up to 20 seconds for PROGRAM to end and prints
//   "exit status 0x<8 hex digits>" or "still running" (it is then ended).
// Its own exit status is 0 once that is printed; 2 for a bad command line
// or a failed start.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/system-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

constexpr DWORD kEndWaitMs = 20000;
constexpr DWORD kTriggerWaitMs = 5 * 60 * 1000;

// Our standard error as it came, kept before a new console replaces it.
HANDLE report_to = nullptr;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(report_to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

BOOL WINAPI IgnoreEvent(DWORD) { return TRUE; }

// An inheritable copy of one of our standard streams (pipes from the test
// are not inheritable as they come).
HANDLE InheritableStream(DWORD which) {
  HANDLE copy = nullptr;
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

int Main() {
  report_to = GetStdHandle(STD_ERROR_HANDLE);
  const std::vector<std::string> args = CommandLineArguments();
  if (args.size() < 4 || (args[1] != "ctrl-c" && args[1] != "ctrl-break")) {
    Say("usage: console_interrupt ctrl-c|ctrl-break DELAY_MS|after:PATH PROGRAM [ARG]...");
    return 2;
  }
  const bool ctrl_c = args[1] == "ctrl-c";
  constexpr std::string_view kAfter = "after:";
  const bool after_file = args[2].starts_with(kAfter);
  const std::wstring trigger = after_file ? Widen(args[2].substr(kAfter.size())) : std::wstring();
  unsigned long delay_ms = 0;
  if (!after_file) {
    char* end = nullptr;
    delay_ms = std::strtoul(args[2].c_str(), &end, 10);
    if (end == args[2].c_str() || *end != '\0') {
      Say("bad WHEN: " + args[2]);
      return 2;
    }
  }

  std::wstring command_line =
      Widen(BuildCommandLine(args[3], std::vector<std::string>(args.begin() + 4, args.end())));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // Taken before a new console could replace them.
  startup.hStdInput = InheritableStream(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableStream(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritableStream(STD_ERROR_HANDLE);
  DWORD attached = 0;
  if (GetConsoleProcessList(&attached, 1) == 0) {
    // Wine leaves a marker where the console would be, which AllocConsole
    // refuses to replace until it is let go.
    FreeConsole();
    if (!AllocConsole()) {
      Say("no console: " + SystemErrorText(GetLastError()));
      return 2;
    }
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(Widen(args[3]).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      ctrl_c ? 0 : CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
    Say("cannot start " + args[3] + ": " + SystemErrorText(GetLastError()));
    return 2;
  }
  CloseHandle(info.hThread);
  for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (stream != nullptr) CloseHandle(stream);
  // A handler is not inherited, so PROGRAM's own handling stays as it was.
  if (ctrl_c) SetConsoleCtrlHandler(IgnoreEvent, TRUE);

  bool triggered = true;
  if (after_file) {
    triggered = false;
    for (DWORD waited = 0; !triggered && waited < kTriggerWaitMs; waited += 50) {
      triggered = GetFileAttributesW(trigger.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (!triggered) Sleep(50);
    }
  } else {
    Sleep(delay_ms);
  }
  const bool sent =
      triggered &&
      GenerateConsoleCtrlEvent(ctrl_c ? CTRL_C_EVENT : CTRL_BREAK_EVENT, ctrl_c ? 0 : info.dwProcessId);
  if (!triggered)
    Say("not sent: no " + args[2].substr(kAfter.size()));
  else
    Say(sent ? "sent" : "not sent: " + SystemErrorText(GetLastError()));

  if (!sent || WaitForSingleObject(info.hProcess, kEndWaitMs) != WAIT_OBJECT_0) {
    if (sent) Say("still running");
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
  } else {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    char line[32];
    std::snprintf(line, sizeof line, "exit status 0x%08lX", static_cast<unsigned long>(code));
    Say(line);
  }
  CloseHandle(info.hProcess);
  return 0;
}

}  // namespace
}  // namespace orvanto

int main() { return orvanto::Main(); }

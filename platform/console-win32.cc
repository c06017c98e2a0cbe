#include "platform/console-win32.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "base/format.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

void WriteAll(DWORD which, std::string_view bytes) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.empty()) return;
  if (IsConsole(handle)) {
    // A console shows UTF-16 correctly whatever its code page is set to.
    const std::wstring wide = Widen(bytes);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0)
      return;
    bytes.remove_prefix(written);
  }
}

// The console calls its control handlers with no context, so the one
// interruption handler is kept here, for the whole process, as the console
// keeps its list of handlers.
struct Interruption {
  std::mutex mu;
  std::function<void()> handler;
  // Set once the run's last wait has begun: the status a closing window
  // ends the process with.
  std::optional<UINT> closing_status;
  // Set by Ctrl+C or Ctrl+Break at the last wait, which it ends; made with
  // the closing status and never closed, so a late event still finds it.
  HANDLE closing_key = nullptr;
  bool installed = false;
  std::atomic<bool> begun{false};
};

Interruption& TheInterruption() {
  // Never destroyed: an event may arrive while the process is ending.
  static auto* interruption = new Interruption;
  return *interruption;
}

// Runs on a thread that the system starts for each event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  Interruption& interruption = TheInterruption();
  std::optional<UINT> closing;
  HANDLE closing_key = nullptr;
  {
    std::lock_guard<std::mutex> lock(interruption.mu);
    closing = interruption.closing_status;
    closing_key = interruption.closing_key;
  }
  // At the last wait the outcome stands: Ctrl+C ends the wait as a key does,
  // however early it came. For a closing window the system would end the
  // process once this returns, with a status of its own.
  if (closing && !interruption.begun.load()) {
    if (event == CTRL_CLOSE_EVENT) TerminateProcess(GetCurrentProcess(), *closing);
    if (closing_key != nullptr) SetEvent(closing_key);
    return TRUE;
  }
  // The first event ends the process. A later one must not return: for a
  // closing window, returning lets the system end the process before the
  // handler has finished.
  if (interruption.begun.exchange(true)) {
    for (;;) Sleep(INFINITE);
  }
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(interruption.mu);
    handler = interruption.handler;
  }
  if (handler) handler();
  // Not ExitProcess: the libraries' detach notifications would run under
  // the other threads, and WinHTTP's can wait for a request still in flight.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

void InstallHandlerOnce(Interruption& interruption) {
  if (!interruption.installed) interruption.installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace

void Win32Console::SetInterruptHandler(std::function<void()> handler) {
  Interruption& interruption = TheInterruption();
  std::lock_guard<std::mutex> lock(interruption.mu);
  interruption.handler = std::move(handler);
  InstallHandlerOnce(interruption);
}

void Win32Console::BeginClosingWait(int exit_status) {
  Interruption& interruption = TheInterruption();
  std::lock_guard<std::mutex> lock(interruption.mu);
  interruption.closing_status = static_cast<UINT>(exit_status);
  if (interruption.closing_key == nullptr) interruption.closing_key = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without a handler of ours the default one would end the process on
  // Ctrl+C with its own status.
  InstallHandlerOnce(interruption);
}

StandardInput Win32Console::InputKind() {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return StandardInput::kNone;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      // The null device is a character device too, and no console.
      return IsConsole(handle) ? StandardInput::kConsole : StandardInput::kNone;
    case FILE_TYPE_PIPE:
    case FILE_TYPE_DISK:
      return StandardInput::kRedirected;
    default:
      return StandardInput::kNone;
  }
}

namespace {

// Keys that change what the next one types, and so are no answer alone.
bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL:
    case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Waits on `handle` until it is signalled or the last wait's Ctrl+C came;
// gives whether `handle` was.
bool WaitUnlessClosingKey(HANDLE handle) {
  HANDLE closing_key;
  {
    Interruption& interruption = TheInterruption();
    std::lock_guard<std::mutex> lock(interruption.mu);
    closing_key = interruption.closing_key;
  }
  if (closing_key == nullptr) return WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
  const HANDLE handles[2] = {handle, closing_key};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

DWORD WINAPI ReadOneByte(void* input) {
  char byte;
  DWORD read = 0;
  ReadFile(static_cast<HANDLE>(input), &byte, 1, &read, nullptr);
  return 0;
}

}  // namespace

void Win32Console::WaitForKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
  if (IsConsole(input)) {
    // Raw key records, read while the console keeps processing Ctrl+C as an
    // interruption rather than as a key. A key released, or the Enter of an
    // earlier answer coming up, is no new key.
    for (;;) {
      if (!WaitUnlessClosingKey(input)) return;
      INPUT_RECORD record;
      DWORD read = 0;
      if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) return;
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
          !IsModifierKey(record.Event.KeyEvent.wVirtualKeyCode))
        return;
    }
  }
  if (InputKind() == StandardInput::kNone) return;
  // A read from a pipe cannot be waited on beside the last wait's Ctrl+C, so
  // it runs on a thread of its own; a thread left reading ends with the
  // process, which ends right after the last wait.
  HANDLE reader = CreateThread(nullptr, 0, ReadOneByte, input, 0, nullptr);
  if (reader == nullptr) return;
  WaitUnlessClosingKey(reader);
  CloseHandle(reader);
}

void Win32Console::WriteOut(std::string_view bytes) { WriteAll(STD_OUTPUT_HANDLE, bytes); }

void Win32Console::WriteErr(std::string_view bytes) { WriteAll(STD_ERROR_HANDLE, bytes); }

Result<size_t> Win32Console::ReadIn(char* buffer, size_t size) {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return size_t{0};
  if (!IsConsole(handle)) {
    DWORD read = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &read, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
      return Error(SystemErrorText(code));
    }
    return static_cast<size_t>(read);
  }

  // Typed text arrives as UTF-16 and is handed out as UTF-8, keeping what
  // did not fit for the next call.
  while (pending_.empty()) {
    wchar_t chars[1024];
    DWORD read = 0;
    SetLastError(ERROR_SUCCESS);
    const bool done = ReadConsoleW(handle, chars, 1024, &read, nullptr);
    // Ctrl+C cuts a read short with nothing read. That is no end of input:
    // the interruption is dealt with on its own thread, which ends the
    // process, so this one reads on meanwhile.
    if (GetLastError() == ERROR_OPERATION_ABORTED && (!done || read == 0)) continue;
    if (!done) return Error(SystemErrorText(GetLastError()));
    if (read == 0) return size_t{0};
    std::wstring_view text(chars, read);
    // Ctrl+Z at the start of a line ends the input, as at a command prompt.
    if (text.front() == 0x1A) return size_t{0};
    std::wstring joined = high_surrogate_ + std::wstring(text);
    high_surrogate_.clear();
    if (!joined.empty() && joined.back() >= 0xD800 && joined.back() <= 0xDBFF) {
      high_surrogate_ = joined.back();
      joined.pop_back();
    }
    pending_ = Narrow(joined);
  }
  const size_t n = std::min(size, pending_.size());
  pending_.copy(buffer, n);
  pending_.erase(0, n);
  return n;
}

void Win32Console::EnableUtf8AndEscapes() {
  SetConsoleOutputCP(CP_UTF8);
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // Redirected output is no console: nothing to switch on.
  if (!GetConsoleMode(handle, &mode)) return;
  SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message = Narrow(std::wstring_view(text, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
  }
  if (text != nullptr) LocalFree(text);
  if (message.empty()) message = Format("Windows error %d", static_cast<unsigned>(code));
  return message;
}

}  // namespace orvanto

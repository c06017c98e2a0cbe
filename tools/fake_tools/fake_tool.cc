// A stand-in for one Windows tool (tasklist, netstat, sc, taskkill;
// ORVANTO_FAKE_TOOL names it, one build per tool) whose behaviour each test
// chooses through files, so one build serves every case.
//
// The files live in the directory named by ORVANTO_FAKE_TOOLS_DIR (a Windows
// path), for tool NAME:
//   NAME.out     written to stdout unchanged (missing: nothing)
//   NAME.err     then written to stderr unchanged (missing: nothing)
//   NAME.status  the exit status, a decimal number (missing: 0)
//   NAME.calls   one line appended per run, before any output: the command
//                line as received after the program name, UTF-8, ended by
//                "\n"
//   NAME.hang    present: after its output the fake never ends, and first
//                starts a copy of itself that holds the output open and never
//                ends either, as a tool's own helper might (the copy records
//                no call); its exit status is never given
// Without ORVANTO_FAKE_TOOLS_DIR (or with one past MAX_PATH), with a
// NAME.status that holds no number, or when NAME.calls cannot be written,
// the fake says so on stderr and exits with 3.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32_text.h"

#ifndef ORVANTO_FAKE_TOOL
#error "ORVANTO_FAKE_TOOL must name the tool"
#endif

namespace {

using orvanto::Narrow;

constexpr std::wstring_view kTool = ORVANTO_FAKE_TOOL;
constexpr int kSetupError = 3;

void WriteAll(HANDLE handle, std::string_view bytes) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

int Fail(std::string_view message) {
  WriteAll(GetStdHandle(STD_ERROR_HANDLE),
           "fake " + Narrow(kTool) + ": " + std::string(message) + "\n");
  return kSetupError;
}

std::optional<std::string> ReadWhole(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[64 * 1024];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

// The C run-time's own rule for the program name: up to the closing quote
// when it starts with one, else up to the first blank; no escapes. The
// blanks after it separate, they are not part of the arguments.
std::wstring_view ArgumentsOf(std::wstring_view line) {
  size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    i = line.find(L'"', 1);
    i = i == std::wstring_view::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return line.substr(i);
}

bool AppendLine(const std::wstring& path, const std::string& line) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                  written == line.size();
  CloseHandle(file);
  return ok;
}

std::optional<int> ParseStatus(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start || errno != 0) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return std::nullopt;
  return static_cast<int>(value);
}

constexpr wchar_t kHolderVariable[] = L"ORVANTO_FAKE_TOOL_HOLDER";

// Starts a copy of this program that inherits its standard handles and so
// keeps its output open after it is gone.
bool StartHolder() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return false;
  std::wstring command_line = L"\"" + std::wstring(path, size) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!SetEnvironmentVariableW(kHolderVariable, L"1") ||
      !CreateProcessW(path, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace

int main() {
  if (GetEnvironmentVariableW(kHolderVariable, nullptr, 0) != 0) {
    for (;;) Sleep(INFINITE);
  }

  wchar_t directory[MAX_PATH];
  const DWORD size = GetEnvironmentVariableW(L"ORVANTO_FAKE_TOOLS_DIR", directory, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return Fail("ORVANTO_FAKE_TOOLS_DIR is not set (or too long)");
  std::wstring base(directory, size);
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  base += kTool;

  if (!AppendLine(base + L".calls", Narrow(ArgumentsOf(GetCommandLineW())) + "\n")) {
    return Fail("cannot append to " + Narrow(base) + ".calls");
  }
  int status = 0;
  if (const auto text = ReadWhole(base + L".status")) {
    const auto parsed = ParseStatus(*text);
    if (!parsed) return Fail("bad number in " + Narrow(base) + ".status");
    status = *parsed;
  }
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), ReadWhole(base + L".out").value_or(""));
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), ReadWhole(base + L".err").value_or(""));
  if (GetFileAttributesW((base + L".hang").c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (!StartHolder()) return Fail("cannot start the copy that holds the output");
    for (;;) Sleep(INFINITE);
  }
  return status;
}

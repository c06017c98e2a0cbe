// Test program: holds a file open without sharing it, as an antivirus
// scanner holds a freshly written .exe, so that tests under Wine can run an
// operation of the installer while the file is held.
//
//   file_holder [--create] PATH MILLISECONDS
//
// Opens PATH with share mode 0 (--create makes it when it is missing),
// writes "held\n" to standard output once it holds it, keeps it for
// MILLISECONDS and exits with 0. A file that cannot be opened is named on
// standard error with the system's reason, exit status 1; a bad command
// line gives exit status 2.
#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/win32_text.h"

namespace {

using orvanto::Narrow;

void WriteAll(DWORD stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream);
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

int Usage() {
  WriteAll(STD_ERROR_HANDLE, "usage: file_holder [--create] PATH MILLISECONDS\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int next = 1;
  const bool create = argc > next && std::wstring_view(argv[next]) == L"--create";
  if (create) ++next;
  if (argc - next != 2) return Usage();
  const wchar_t* path = argv[next];
  wchar_t* end = nullptr;
  const unsigned long long milliseconds = std::wcstoull(argv[next + 1], &end, 10);
  if (end == argv[next + 1] || *end != L'\0' || argv[next + 1][0] == L'-' || milliseconds >= INFINITE)
    return Usage();

  HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    WriteAll(STD_ERROR_HANDLE, "file_holder: open " + Narrow(path) + ": " + orvanto::SystemErrorText(code) + "\n");
    return 1;
  }
  WriteAll(STD_OUTPUT_HANDLE, "held\n");
  Sleep(static_cast<DWORD>(milliseconds));
  CloseHandle(file);
  return 0;
}

// The test bundle's stand-in programs, one build per name (ORVANTO_STAND_IN
// holds it): they do no server work, they only behave the way the installer
// relies on when it starts, watches and ends the bundle's programs.
//
//   hbbs             writes a key pair into its working directory, then runs
//                    until it is terminated; ORVANTO_TEST_HBBS picks when:
//                      (unset or empty), "now"  at once
//                      "late:SECONDS"           after that many seconds
//                      "never"                  never
//                      "exit"                   at once, then exits with 0
//                    any other value: a message on stderr and exit status 2
//   control          prints one line naming its working directory, exits 0
//   anything else    runs until it is terminated
#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32_text.h"

#ifndef ORVANTO_STAND_IN
#error "ORVANTO_STAND_IN must name the program"
#endif

namespace {

using orvanto::Narrow;

constexpr std::wstring_view kName = ORVANTO_STAND_IN;

void WriteBytes(DWORD handle_id, std::string_view text) {
  HANDLE handle = GetStdHandle(handle_id);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[256];
  const DWORD size = GetEnvironmentVariableW(name, buffer, 256);
  return size > 0 && size < 256 ? std::wstring(buffer, size) : std::wstring();
}

std::string Base64(const unsigned char* data, size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t chunk = (uint32_t{data[i]} << 16) |
                           (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                           (i + 2 < size ? uint32_t{data[i + 2]} : 0);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

// Written under a temporary name and renamed, so that a reader polling for
// the file never finds half a key.
bool WriteWhole(const std::wstring& name, std::string_view text) {
  const std::wstring temp = name + L".tmp";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  CloseHandle(file);
  return ok && MoveFileExW(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Random bytes in the shape of an ed25519 pair: 64 secret bytes whose second
// half is the 32-byte public key, each file one base64 line.
bool WriteKeyPair() {
  unsigned char secret[64];
  // RtlGenRandom rather than BCryptGenRandom: under Wine the latter first
  // sets up a whole TLS library, which delays the key by seconds.
  if (!RtlGenRandom(secret, sizeof secret)) return false;
  // The public key last: its appearance is what tells the installer that
  // the pair is complete.
  return WriteWhole(L"id_ed25519", Base64(secret, 64) + "\n") &&
         WriteWhole(L"id_ed25519.pub", Base64(secret + 32, 32) + "\n");
}

[[noreturn]] void RunUntilTerminated() {
  for (;;) Sleep(INFINITE);
}

int RunHbbs() {
  const std::wstring variant = Environment(L"ORVANTO_TEST_HBBS");
  if (variant == L"never") RunUntilTerminated();
  bool exit_after = false;
  if (variant.starts_with(L"late:")) {
    wchar_t* end = nullptr;
    const wchar_t* digits = variant.c_str() + 5;
    const unsigned long seconds = std::wcstoul(digits, &end, 10);
    if (end == digits || *end != L'\0' || seconds > 3600) {
      WriteBytes(STD_ERROR_HANDLE, "hbbs: bad ORVANTO_TEST_HBBS: " + Narrow(variant) + "\n");
      return 2;
    }
    Sleep(static_cast<DWORD>(seconds * 1000));
  } else if (variant == L"exit") {
    exit_after = true;
  } else if (!variant.empty() && variant != L"now") {
    WriteBytes(STD_ERROR_HANDLE, "hbbs: bad ORVANTO_TEST_HBBS: " + Narrow(variant) + "\n");
    return 2;
  }
  if (!WriteKeyPair()) {
    WriteBytes(STD_ERROR_HANDLE, "hbbs: cannot write the key pair\n");
    return 1;
  }
  if (exit_after) return 0;
  RunUntilTerminated();
}

int RunControl() {
  wchar_t directory[MAX_PATH];
  const DWORD size = GetCurrentDirectoryW(MAX_PATH, directory);
  WriteBytes(STD_OUTPUT_HANDLE,
             "Orvanto control (test stand-in) in " +
                 Narrow(std::wstring_view(directory, size < MAX_PATH ? size : 0)) + "\n");
  return 0;
}

}  // namespace

int main() {
  if (kName == L"hbbs") return RunHbbs();
  if (kName == L"control") return RunControl();
  RunUntilTerminated();
}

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
//                      "pieces:MILLISECONDS"    at once, but the public key
//                                               in place, in two writes that
//                                               far apart, through one handle
//                                               that lets others read
//                    any other value: a message on stderr and exit status 2
//   control          prints one line naming its working directory, exits 0
//   anything else    runs until it is terminated
#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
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

// Written in place in two halves `pause_ms` apart, through one handle that
// others may open to read meanwhile: a reader that does not wait for the
// writer to let go finds half a key.
bool WriteInPieces(const std::wstring& name, std::string_view text, DWORD pause_ms) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const auto write = [file](std::string_view piece) {
    DWORD written = 0;
    return WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) &&
           written == piece.size();
  };
  bool ok = write(text.substr(0, text.size() / 2));
  // On the disk, so that its size shows to anyone who looks.
  FlushFileBuffers(file);
  Sleep(pause_ms);
  ok = ok && write(text.substr(text.size() / 2));
  CloseHandle(file);
  return ok;
}

// Random bytes in the shape of an ed25519 pair: 64 secret bytes whose second
// half is the 32-byte public key, each file one base64 line. With
// `pieces_ms`, the public key is written in place in two pieces.
bool WriteKeyPair(std::optional<DWORD> pieces_ms = std::nullopt) {
  unsigned char secret[64];
  // RtlGenRandom rather than BCryptGenRandom: under Wine the latter first
  // sets up a whole TLS library, which delays the key by seconds.
  if (!RtlGenRandom(secret, sizeof secret)) return false;
  // The public key last: its appearance is what tells the installer that
  // the pair is complete.
  if (!WriteWhole(L"id_ed25519", Base64(secret, 64) + "\n")) return false;
  if (pieces_ms) return WriteInPieces(L"id_ed25519.pub", Base64(secret + 32, 32) + "\n", *pieces_ms);
  return WriteWhole(L"id_ed25519.pub", Base64(secret + 32, 32) + "\n");
}

[[noreturn]] void RunUntilTerminated() {
  for (;;) Sleep(INFINITE);
}

int RunHbbs() {
  const std::wstring variant = Environment(L"ORVANTO_TEST_HBBS");
  if (variant == L"never") RunUntilTerminated();
  bool exit_after = false;
  std::optional<DWORD> pieces_ms;
  if (variant.starts_with(L"late:") || variant.starts_with(L"pieces:")) {
    const bool late = variant.starts_with(L"late:");
    wchar_t* end = nullptr;
    const wchar_t* digits = variant.c_str() + (late ? 5 : 7);
    const unsigned long number = std::wcstoul(digits, &end, 10);
    if (end == digits || *end != L'\0' || number > (late ? 3600ul : 3600ul * 1000)) {
      WriteBytes(STD_ERROR_HANDLE, "hbbs: bad ORVANTO_TEST_HBBS: " + Narrow(variant) + "\n");
      return 2;
    }
    if (late) Sleep(static_cast<DWORD>(number * 1000));
    else pieces_ms = static_cast<DWORD>(number);
  } else if (variant == L"exit") {
    exit_after = true;
  } else if (!variant.empty() && variant != L"now") {
    WriteBytes(STD_ERROR_HANDLE, "hbbs: bad ORVANTO_TEST_HBBS: " + Narrow(variant) + "\n");
    return 2;
  }
  if (!WriteKeyPair(pieces_ms)) {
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

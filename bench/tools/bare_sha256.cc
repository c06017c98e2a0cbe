// Benchmark baseline: the plainest BCrypt SHA-256 of a file's bytes, with
// nothing of the installer in it: the file read into memory first (not
// timed), then one hash object fed in pieces of the installer's size and
// finished. It is what the hash alone costs on this machine, so that a
// download can be told apart into its client, its hash and its writes.
//
//   bare_sha256 FILE [PIECE_BYTES]      (default 1 MiB, the download's piece)
//
// Prints one line of JSON: bytes, sha256 and elapsed_ms (from opening the
// algorithm to the finished digest). Exit status 1 when the file cannot be
// read or the hash fails, 2 for a bad command line.
#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int Fail(const char* what, unsigned long code) {
  std::fprintf(stderr, "bare_sha256: %s failed: %#lx\n", what, code);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: bare_sha256 FILE [PIECE_BYTES]\n", stderr);
    return 2;
  }
  const size_t piece = argc == 3 ? std::wcstoul(argv[2], nullptr, 10) : 1024 * 1024;
  if (piece == 0) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail("CreateFileW", GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return Fail("GetFileSizeEx", GetLastError());
  std::vector<unsigned char> bytes(static_cast<size_t>(size.QuadPart));
  for (size_t have = 0; have < bytes.size();) {
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - have, 1u << 30));
    if (!ReadFile(file, bytes.data() + have, want, &read, nullptr) || read == 0) return Fail("ReadFile", GetLastError());
    have += read;
  }
  CloseHandle(file);

  const auto start = std::chrono::steady_clock::now();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status < 0) return Fail("BCryptOpenAlgorithmProvider", static_cast<unsigned long>(status));
  status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (status < 0) return Fail("BCryptCreateHash", static_cast<unsigned long>(status));
  for (size_t at = 0; at < bytes.size(); at += piece) {
    status = BCryptHashData(hash, bytes.data() + at, static_cast<ULONG>(std::min(piece, bytes.size() - at)), 0);
    if (status < 0) return Fail("BCryptHashData", static_cast<unsigned long>(status));
  }
  unsigned char digest[32];
  status = BCryptFinishHash(hash, digest, sizeof digest, 0);
  if (status < 0) return Fail("BCryptFinishHash", static_cast<unsigned long>(status));
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  std::printf("{\"bytes\":%zu,\"sha256\":\"%s\",\"elapsed_ms\":%.3f}\n", bytes.size(), hex, elapsed_ms);
  return 0;
}

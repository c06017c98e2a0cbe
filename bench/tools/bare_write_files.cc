// Benchmark baseline: the plainest making of the files an extraction makes,
// with nothing of the installer in it: no archive, no decompression, no
// checks, one thread. Each directory is made with one call, each file is
// created, written in one call per MiB and closed. It is what Wine and the
// file system allow on this machine, the floor the installer's extraction is
// measured against.
//
//   bare_write_files MANIFEST DEST
//
// MANIFEST is a UTF-8 text file read whole before the clock starts, one entry
// per line, in the order to make them: "- PATH" for a directory, "SIZE PATH"
// for a file of SIZE bytes, PATH relative to DEST with "/" between its
// elements. DEST itself is made first (it may exist). Every file is new, as in
// the installer's runs into an emptied directory.
//
// Prints one line of JSON: directories, files, bytes, elapsed_ms (from making
// DEST to the last file's close, so the process start is left out).
// Exit status 1 when a call fails, 2 for a bad command line or manifest.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Entry {
  bool directory = false;
  unsigned long long size = 0;
  std::wstring path;
};

int Fail(const char* what, const std::wstring& path) {
  std::fprintf(stderr, "bare_write_files: %s %ls failed: %lu\n", what, path.c_str(), GetLastError());
  return 1;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

bool ReadManifest(const wchar_t* name, std::vector<Entry>& entries) {
  FILE* file = _wfopen(name, L"rb");
  if (file == nullptr) return false;
  std::string text;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos || space + 1 == line.size()) return false;
    Entry entry;
    entry.directory = line.compare(0, space, "-") == 0;
    if (!entry.directory) {
      char* number_end = nullptr;
      entry.size = std::strtoull(line.c_str(), &number_end, 10);
      if (number_end != line.c_str() + space) return false;
    }
    entry.path = Widen(line.substr(space + 1));
    for (wchar_t& c : entry.path)
      if (c == L'/') c = L'\\';
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<Entry> entries;
  if (argc != 3 || !ReadManifest(argv[1], entries)) {
    std::fputs("usage: bare_write_files MANIFEST DEST (MANIFEST: \"- DIR\" or \"SIZE FILE\" lines)\n", stderr);
    return 2;
  }
  const std::wstring dest = argv[2];
  constexpr DWORD kWriteSize = 1024 * 1024;
  const std::vector<char> content(kWriteSize, 'x');
  unsigned long long bytes = 0;
  int directories = 0;
  int files = 0;

  const auto start = std::chrono::steady_clock::now();
  if (!CreateDirectoryW(dest.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return Fail("CreateDirectoryW", dest);
  for (const Entry& entry : entries) {
    const std::wstring path = dest + L"\\" + entry.path;
    if (entry.directory) {
      if (!CreateDirectoryW(path.c_str(), nullptr)) return Fail("CreateDirectoryW", path);
      ++directories;
      continue;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("CreateFileW", path);
    for (unsigned long long left = entry.size; left > 0;) {
      const DWORD size = left < kWriteSize ? static_cast<DWORD>(left) : kWriteSize;
      DWORD written = 0;
      if (!WriteFile(file, content.data(), size, &written, nullptr) || written != size)
        return Fail("WriteFile", path);
      left -= size;
    }
    if (!CloseHandle(file)) return Fail("CloseHandle", path);
    bytes += entry.size;
    ++files;
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"directories\":%d,\"files\":%d,\"bytes\":%llu,\"elapsed_ms\":%.3f}\n", directories, files, bytes,
              elapsed_ms);
  return 0;
}

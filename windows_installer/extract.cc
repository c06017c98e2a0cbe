#include "windows_installer/extract.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/windows_path.h"
#include "platform/zip_reader.h"

namespace orvanto {
namespace {

// One buffer for the whole archive: entries stream through it, so memory
// stays flat whatever an entry's size.
constexpr size_t kCopyBufferSize = 256 * 1024;

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Windows opens these as devices in any directory, whatever follows a dot.
bool IsDeviceName(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  const std::string lower = AsciiLower(base);
  for (std::string_view name : kPlain)
    if (lower == name) return true;
  if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  // A digit, or a superscript one, two or three in UTF-8.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Names that Windows would not read as a plain path below the destination,
// whatever the containment test says of their text.
bool IsUnsafeEntryName(std::string_view name) {
  // A colon makes a drive ("C:x") or an alternate data stream ("a:b"); a NUL
  // byte would cut the path short at the system call.
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsPathSeparator(name[end])) ++end;
    const std::string_view element = name.substr(start, end - start);
    if (!element.empty() && element != "." && element != "..") {
      // Windows strips trailing dots and blanks, so "x." would land on "x"
      // and ".. " could climb; such elements are never taken.
      if (element.back() == '.' || element.back() == ' ') return true;
      if (IsDeviceName(element)) return true;
    }
    start = end + 1;
  }
  return false;
}

bool IsInside(std::string_view target, std::string_view destination) {
  if (target == destination) return true;
  return target.size() > destination.size() && target.compare(0, destination.size(), destination) == 0 &&
         target[destination.size()] == '\\';
}

Status CopyContent(ZipEntryReader& content, FileWriter& file, std::vector<char>& buffer) {
  for (;;) {
    Result<size_t> n = content.Read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) return std::nullopt;
    if (Status written = file.Write(buffer.data(), *n)) return written;
  }
}

}  // namespace

Status ExtractArchive(FileSystem& fs, std::string_view zip_path, std::string_view dest_dir) {
  // Closed on every way out, as the reader goes with this scope.
  Result<std::unique_ptr<ZipReader>> archive = OpenZipArchive(fs, zip_path);
  if (!archive) return archive.error();
  ZipReader& zip = **archive;

  Result<std::string> destination = fs.Absolute(dest_dir);
  if (!destination) return destination.error();

  std::vector<char> buffer(kCopyBufferSize);
  // Entries come grouped by directory, so most need no directory made.
  std::string last_made_dir;
  for (const ZipEntry& entry : zip.entries()) {
    const std::string target = JoinWindowsPath({*destination, entry.name});
    if (!IsInside(target, *destination) || IsUnsafeEntryName(entry.name))
      return Errorf("压缩包包含非法路径: %s", entry.name);

    if (entry.IsDir()) {
      if (Status made = fs.MakeDirs(target)) return made;
      continue;
    }
    if (std::string parent = WindowsDirName(target); parent != last_made_dir) {
      if (Status made = fs.MakeDirs(parent)) return made;
      last_made_dir = std::move(parent);
    }

    Result<std::unique_ptr<ZipEntryReader>> content = zip.OpenEntry(entry);
    if (!content) return content.error();
    Result<std::unique_ptr<FileWriter>> file = fs.CreateFileWriter(target, entry.mode & kZipModePermissions);
    if (!file) return file.error();

    const Status copied = CopyContent(**content, **file, buffer);
    const Status closed = (*file)->Close();
    content->reset();
    if (copied) return copied;
    if (closed) return closed;
  }
  return std::nullopt;
}

}  // namespace orvanto

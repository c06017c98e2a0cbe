/*
 * Builds whole-file and whole-tree operations out of the single steps a FileSystem offers, and
 * describes and checks directories that only administrators may reach. A Status is empty on
 * success, so `!status` means it worked, while `!result` on a Result means it failed; the two
 * tests stand side by side below. Removal, size counting and the directory check ask Kind first,
 * so a link is turned away before anything opens it. WriteWholeFile and RemoveWrittenFile build
 * the pending name from the same suffix, which lets the second find what the first left.
 */
#include "platform/file_system.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/windows_path.h"

namespace orvanto {
namespace {

class MemoryFile : public RandomAccessFile {
 public:
  explicit MemoryFile(std::string contents) : contents_(std::move(contents)) {}
  uint64_t Size() const override { return contents_.size(); }
  Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) override {
    // Must come before the subtraction below, which would wrap for an offset past the end. With 10
    // bytes held, offset 8 and size 4 give 2 bytes, and offset 10 gives 0.
    if (offset >= contents_.size()) return size_t{0};
    const size_t n = std::min<uint64_t>(size, contents_.size() - offset);
    std::memcpy(buffer, contents_.data() + offset, n);
    return n;
  }

 private:
  const std::string contents_;
};

}  // namespace

DirectorySecurity AdminOnlySecurity() {
  const uint8_t handed_down = kObjectInherit | kContainerInherit;
  DirectorySecurity security;
  security.owner = kAdministratorsSid;
  security.protected_entries = true;
  security.entries = {
      {AccessEntry::Type::kAllow, std::string(kSystemSid), kFullControl, handed_down},
      {AccessEntry::Type::kAllow, std::string(kAdministratorsSid), kFullControl, handed_down},
  };
  return security;
}

bool IsAdminOnly(const DirectorySecurity& security) {
  const auto is_admin = [](std::string_view sid) { return sid == kSystemSid || sid == kAdministratorsSid; };
  // has_entries has to be tested by itself: a missing list leaves `entries` empty, and all_of is
  // true for an empty range.
  if (!is_admin(security.owner) || !security.has_entries || !security.protected_entries) return false;
  return std::all_of(security.entries.begin(), security.entries.end(), [&](const AccessEntry& entry) {
    // Rights and flags are not looked at, so an administrator's entry passes whatever it grants. A
    // kOther entry fails by its type.
    return entry.type == AccessEntry::Type::kAllow && is_admin(entry.trustee);
  });
}

Status ReadFullAt(RandomAccessFile& file, uint64_t offset, char* buffer, size_t size) {
  while (size > 0) {
    Result<size_t> n = file.ReadAt(offset, buffer, size);
    if (!n) return n.error();
    // A read of 0 would otherwise loop forever. The offset has moved by then: if 8 bytes are
    // wanted from 100 and 5 arrive, the message says 105.
    if (*n == 0) return Error(Format("读取文件失败: 偏移 %d 处文件意外结束", offset));
    offset += *n;
    buffer += *n;
    size -= *n;
  }
  return std::nullopt;
}

std::unique_ptr<RandomAccessFile> NewMemoryFile(std::string contents) {
  return std::make_unique<MemoryFile>(std::move(contents));
}

Status RemoveAll(FileSystem& fs, std::string_view path) { return fs.RemoveTree(path); }

Status RemoveRegularFile(FileSystem& fs, std::string_view path) {
  Result<PathKind> kind = fs.Kind(path);
  if (!kind) return kind.error();
  switch (*kind) {
    case PathKind::kMissing: return std::nullopt;
    case PathKind::kFile: return fs.RemoveFile(path);
    case PathKind::kDirectory: return Error("remove " + std::string(path) + ": 这是一个目录，不是文件");
    case PathKind::kLink: return Error("remove " + std::string(path) + ": 这是一个链接，不是文件");
  }
  return std::nullopt;
}

Status RemoveWrittenFile(FileSystem& fs, std::string_view path) {
  Status first = RemoveRegularFile(fs, path);
  Status pending = RemoveRegularFile(fs, std::string(path) + std::string(kPendingFileSuffix));
  return first ? first : pending;
}

bool IsAdminOnlyDirectory(FileSystem& fs, std::string_view dir) {
  Result<PathKind> kind = fs.Kind(dir);
  if (!kind || *kind != PathKind::kDirectory) return false;
  Result<DirectorySecurity> security = fs.ReadDirectorySecurity(dir);
  return security && IsAdminOnly(*security);
}

std::vector<std::string> NumberedNames(std::string_view base, int count) {
  std::vector<std::string> names;
  // A count of 3 for "log" gives log, log-2, log-3; a count of 0 or less gives no names.
  for (int n = 1; n <= count; ++n) names.push_back(n == 1 ? std::string(base) : Format("%s-%d", base, n));
  return names;
}

Result<std::string> RenameToFreeName(FileSystem& fs, std::string_view path, const std::vector<std::string>& names) {
  Status last;
  for (const std::string& name : names) {
    // Taken, by an earlier run or by anyone who can make entries beside
    // it: the next name. Rename never replaces it.
    Result<PathKind> kind = fs.Kind(name);
    // A failed Kind does not skip the name: the rename is tried, and its error tells more.
    if (kind && *kind != PathKind::kMissing) continue;
    last = fs.Rename(path, name);
    if (!last) return name;
    // Refused for another reason than a name taken meanwhile: another name
    // would be refused alike.
    kind = fs.Kind(name);
    if (!(kind && *kind != PathKind::kMissing)) return *last;
  }
  // Set when the last rename tried lost its name to another entry in the meantime. It is empty
  // when each name was taken at first look, or when no names were given.
  if (last) return *last;
  return Errorf("rename %s: 备用名称均已被占用", path);
}

Result<uint64_t> TreeSize(FileSystem& fs, std::string_view dir) {
  Result<std::vector<std::string>> names = fs.ListDir(dir);
  if (!names) return names.error();
  uint64_t total = 0;
  for (const std::string& name : *names) {
    const std::string path = JoinWindowsPath({dir, name});
    Result<PathKind> kind = fs.Kind(path);
    if (!kind) return kind.error();
    if (*kind == PathKind::kDirectory) {
      Result<uint64_t> below = TreeSize(fs, path);
      if (!below) return below;
      total += *below;
    } else if (*kind == PathKind::kFile) {
      Result<std::unique_ptr<RandomAccessFile>> file = fs.OpenRandomAccessFile(path);
      if (!file) return file.error();
      total += (*file)->Size();
    }
  }
  return total;
}

Status CopyWholeFile(FileSystem& fs, std::string_view from, std::string_view to) {
  // The source is opened first, so a missing one leaves an existing target untruncated.
  Result<std::unique_ptr<RandomAccessFile>> source = fs.OpenRandomAccessFile(from);
  if (!source) return source.error();
  Result<std::unique_ptr<FileWriter>> target = fs.CreateFileWriter(to, 0644);
  if (!target) return target.error();
  std::string chunk(size_t{1} << 20, '\0');
  const uint64_t size = (*source)->Size();
  for (uint64_t offset = 0; offset < size;) {
    // Capped at the size taken on opening, so bytes appended meanwhile are not copied. A file of
    // 2.5 MiB goes in reads of at most 1, 1 and 0.5 MiB.
    Result<size_t> read = (*source)->ReadAt(offset, chunk.data(), std::min<uint64_t>(chunk.size(), size - offset));
    if (!read) return read.error();
    if (*read == 0) return Error(Format("读取文件失败: %s 比打开时短", from));
    if (Status written = (*target)->Write(chunk.data(), *read)) return written;
    offset += *read;
  }
  // Close's result is the copy's result, since buffered bytes may fail only here. An earlier
  // return leaves a partial target behind.
  return (*target)->Close();
}

Result<std::string> ReadWholeFile(FileSystem& fs, std::string_view path) {
  Result<std::unique_ptr<RandomAccessFile>> file = fs.OpenRandomAccessFile(path);
  if (!file) return file.error();
  std::string contents((*file)->Size(), '\0');
  if (Status failed = ReadFullAt(**file, 0, contents.data(), contents.size())) return *failed;
  return contents;
}

Status WriteWholeFile(FileSystem& fs, std::string_view path, std::string_view data, uint32_t mode) {
  const std::string pending = std::string(path) + std::string(kPendingFileSuffix);
  Result<std::unique_ptr<FileWriter>> file = fs.CreateFileWriter(pending, mode);
  // Not created here, so not ours to remove: someone may hold that name.
  if (!file) return file.error();
  Status written = (*file)->Write(data.data(), data.size());
  // A file system may put the rename on disk before the bytes, and a power
  // cut between the two leaves the new name over zeros.
  if (!written) written = (*file)->Sync();
  // Closed even after a failed write, because the pending file is moved or removed by name next.
  // The write or sync error, being the earlier one, wins over Close's.
  Status closed = (*file)->Close();
  Status failed = written ? written : closed;
  if (!failed) failed = fs.MoveFileOver(pending, path);
  // The removal's own error is dropped so that the caller sees what went wrong first.
  if (failed) (void)fs.RemoveFile(pending);
  return failed;
}

}  // namespace orvanto

#ifndef ORVANTO_PLATFORM_FILE_SYSTEM_WIN32_H_
#define ORVANTO_PLATFORM_FILE_SYSTEM_WIN32_H_

#include "platform/file_system.h"

namespace orvanto {

// Creating, opening, writing, moving and removing a file that another
// program holds is tried again for about 3 seconds before it fails. A
// removed file's name goes at once where Windows can do that while others
// hold the file; elsewhere a directory that such a name keeps from being
// empty is waited for as long.
class Win32FileSystem : public FileSystem {
 public:
  Result<PathKind> Kind(std::string_view path) override;
  Status MakeDirs(std::string_view path) override;
  Status MakeDir(std::string_view path) override;
  Status MakeAdminOnlyDirectory(std::string_view path) override;
  Result<DirectorySecurity> ReadDirectorySecurity(std::string_view path) override;
  Result<std::vector<std::string>> ListDir(std::string_view path) override;
  Status RemoveFile(std::string_view path) override;
  Status RemoveEmptyDir(std::string_view path) override;
  Status RemoveLink(std::string_view path) override;
  // Works on the names Windows lists, so an entry whose name has no UTF-8
  // form (an unpaired surrogate) is removed like any other.
  Status RemoveTree(std::string_view path) override;
  Status EmptyDir(std::string_view path) override;
  Status MoveFileOver(std::string_view from, std::string_view to) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Result<uint64_t> FreeSpace(std::string_view path) override;
  Result<std::unique_ptr<RandomAccessFile>> OpenRandomAccessFile(std::string_view path) override;
  Result<std::unique_ptr<FileWriter>> CreateFileWriter(std::string_view path, uint32_t mode) override;
  // Each Write is one WriteFile into the system's cache, not through to the
  // disk: a killed process loses nothing, a power cut may.
  Result<std::unique_ptr<FileWriter>> CreateLogWriter(std::string_view path) override;
  // Through CreateLogWriter's writer. Where POSIX deletion is offered the
  // old file's name is free at once; elsewhere (older Windows, Wine) not
  // while another program still holds that file, which is waited for like
  // any hold before the creating fails.
  Result<std::unique_ptr<FileWriter>> ReplaceWithAdminOnlyLog(std::string_view path) override;
  Result<std::unique_ptr<HeldFile>> CreateHeldFile(std::string_view path) override;
  Result<std::string> Absolute(std::string_view path) override;
  Result<int64_t> ModifiedTime(std::string_view path) override;
  // A change notification: a wait is woken by a name made, removed or
  // renamed in the directory, or by a file whose size or last write time
  // changes. Windows notices the latter only once the data reach the disk,
  // so a wait may sleep through a write that a look would already see.
  Result<std::unique_ptr<DirectoryWatch>> WatchDirectory(std::string_view path) override;
  // Opened sharing reading only, so a writer's handle makes it fail with a
  // sharing violation; unlike every other open here, that is not waited out.
  Result<std::string> ReadWholeFileUnlessWritten(std::string_view path) override;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_FILE_SYSTEM_WIN32_H_

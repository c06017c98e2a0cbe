// An in-memory file system with links, for tests of flows that write,
// list and delete. Safe to call from several tasks at once, as the real one
// is: a run finds its data folder beside its flow.
#ifndef ORVANTO_PLATFORM_TESTING_FAKE_FILE_SYSTEM_H_
#define ORVANTO_PLATFORM_TESTING_FAKE_FILE_SYSTEM_H_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace orvanto {

class FakeFileSystem : public FileSystem {
 public:
  // Paths are compared after cleaning and ignoring letter case, as Windows does.
  void AddFile(std::string_view path, std::string contents = "");
  void AddDir(std::string_view path);
  void AddLink(std::string_view path, std::string_view target);
  // Removing this path fails, as for a file a running program holds open.
  void Lock(std::string_view path);
  // Making a directory at this path fails, as when access is denied.
  void FailMakeDir(std::string_view path);
  // What ReadDirectorySecurity gives for this directory from now on. A
  // directory made otherwise than by MakeAdminOnlyDirectory has what the
  // volume root hands down (VolumeRootHandsDown).
  void SetDirectorySecurity(std::string_view path, DirectorySecurity security);
  // A folder below C:\ as Windows makes it by default: owned by
  // Administrators, its entries inherited, Authenticated Users allowed to
  // modify everything inside.
  static DirectorySecurity VolumeRootHandsDown();

  bool Exists(std::string_view path) const;
  // Every path that exists, cleaned, in sorted order.
  std::set<std::string> Paths() const;
  // Each removal, in order.
  // Read once the tasks that use the file system are over.
  const std::vector<std::string>& removed() const { return removed_; }

  // A file's bytes as written so far (empty for a path that is no file), and
  // whether it was created without the owner-write bit.
  std::string Contents(std::string_view path) const;
  bool ReadOnly(std::string_view path) const;
  // Writers handed out and not closed yet.
  int open_writers() const {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    return open_writers_;
  }
  // Writes to this file fail once it would grow past `bytes`, as on a full disk.
  void FailWritesAfter(std::string_view path, size_t bytes);
  // Closing a writer of this file fails (after the file is closed).
  void FailClose(std::string_view path);
  // Syncing a writer of this file fails.
  void FailSync(std::string_view path);
  // Whether every byte of the file reached the disk: a writer's Sync came
  // after its last write. A file added with AddFile counts as on disk; one
  // a writer created does not until synced.
  bool Synced(std::string_view path) const;
  // What relative paths resolve against; "C:\" unless set.
  void SetCurrentDir(std::string_view path);
  // What FreeSpace gives for any path on the volume holding `path`; 100 GiB
  // unless set. Once set it shrinks as files on the volume grow and comes
  // back as they shrink or go, and a write that would need more fails.
  void SetFreeSpace(std::string_view path, uint64_t bytes);
  // Held files (CreateHeldFile) not destroyed yet.
  int held_files() const {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    return static_cast<int>(held_.size());
  }

  Result<PathKind> Kind(std::string_view path) override;
  Status MakeDirs(std::string_view path) override;
  Status MakeDir(std::string_view path) override;
  Status MakeAdminOnlyDirectory(std::string_view path) override;
  Result<DirectorySecurity> ReadDirectorySecurity(std::string_view path) override;
  Result<std::vector<std::string>> ListDir(std::string_view path) override;
  Status RemoveFile(std::string_view path) override;
  Status RemoveEmptyDir(std::string_view path) override;
  Status RemoveLink(std::string_view path) override;
  Status RemoveTree(std::string_view path) override;
  Status EmptyDir(std::string_view path) override;
  // Fails when either path is locked, as Windows refuses to rename a file
  // a program holds open.
  Status MoveFileOver(std::string_view from, std::string_view to) override;
  // Moves the entry with everything below it and its security. Fails when `to` exists, its folder is missing, it lies on
  // another volume or inside `from`, or when anything moved is locked or
  // held, as Windows refuses to rename a folder with a file open inside.
  Status Rename(std::string_view from, std::string_view to) override;
  Result<uint64_t> FreeSpace(std::string_view path) override;
  Result<std::unique_ptr<RandomAccessFile>> OpenRandomAccessFile(std::string_view path) override;
  Result<std::unique_ptr<FileWriter>> CreateFileWriter(std::string_view path, uint32_t mode) override;
  // A new file through the same writer as CreateFileWriter's.
  Result<std::unique_ptr<FileWriter>> CreateLogWriter(std::string_view path) override;
  // A file or link there removed first, then CreateLogWriter; the file's
  // security is then AdminOnlySecurity (FileSecurity).
  Result<std::unique_ptr<FileWriter>> ReplaceWithAdminOnlyLog(std::string_view path) override;
  // What a file was made with: AdminOnlySecurity for ReplaceWithAdminOnlyLog,
  // nothing for any other (it has what its folder hands down).
  std::optional<DirectorySecurity> FileSecurity(std::string_view path) const;
  // Refuses writers, removal and moves of the path while it is held, as
  // Windows refuses them to a handle that shares neither writing nor deletion.
  Result<std::unique_ptr<HeldFile>> CreateHeldFile(std::string_view path) override;
  Result<std::string> Absolute(std::string_view path) override;
  // The entry's making or last write, on a clock that ticks once for each.
  Result<int64_t> ModifiedTime(std::string_view path) override;
  void SetModifiedTime(std::string_view path, int64_t written);

  // Directory watches. WatchDirectory fails with `watch_error` when set.
  // A watch's wait calls `on_wait_for_change` with its timeout when that is
  // set, and gives its answer (the test changes the directory in there, as
  // another program would meanwhile, and says whether it did); otherwise
  // it sleeps the timeout and reports no change. Each wait's timeout is
  // kept in `watch_waits`.
  Result<std::unique_ptr<DirectoryWatch>> WatchDirectory(std::string_view path) override;
  std::optional<Error> watch_error;
  std::function<Result<bool>(std::chrono::milliseconds timeout)> on_wait_for_change;
  std::vector<std::chrono::milliseconds> watch_waits;
  // Fails with a sharing violation while a writer of the file (from
  // CreateFileWriter or CreateLogWriter) is open.
  Result<std::string> ReadWholeFileUnlessWritten(std::string_view path) override;

 private:
  class Writer;
  class Held;
  class Watch;
  struct Node {
    PathKind kind;
    std::string name;  // as created
    std::string contents;
    bool read_only = false;
    bool synced = true;
    int64_t written = 0;  // the fake's clock at its making or last write
  };
  static std::string Key(std::string_view path);
  // The lower-case volume of the path made absolute.
  std::string VolumeKey(std::string_view path);
  Status Remove(std::string_view path, PathKind expected);
  // Grows the file at `key` by `data`, within its write limit and the free
  // space of its volume.
  Status Grow(const std::string& key, const char* data, size_t size);
  // Gives back to the volume's free space what a file of `key` held.
  void Release(const std::string& key, uint64_t bytes);
  // Adds the directory `clean` with `security`; its parent is there.
  void AddDirNode(const std::string& clean, DirectorySecurity security);

  mutable std::recursive_mutex mu_;
  std::map<std::string, Node> nodes_;
  std::set<std::string> locked_;
  std::set<std::string> held_;
  std::set<std::string> failing_mkdirs_;
  std::map<std::string, DirectorySecurity> security_;
  std::map<std::string, DirectorySecurity> file_security_;
  std::vector<std::string> removed_;
  std::map<std::string, size_t> write_limits_;
  std::set<std::string> failing_closes_;
  std::set<std::string> failing_syncs_;
  std::map<std::string, uint64_t> free_space_;
  int open_writers_ = 0;
  int64_t clock_ = 0;
  // Open writers of each file.
  std::map<std::string, int> writing_;
  std::string current_dir_ = "C:\\";
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_FAKE_FILE_SYSTEM_H_

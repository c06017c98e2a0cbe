/*
 * Keeps a Windows-like file system in memory: a sorted map from normalized path to node, with
 * tables under the same keys for security, locks and the failures a test asks for. Lookups go by
 * the whole path and do not follow links. Writers and held files keep a key rather than a node and
 * look it up again on each call; their bytes go through Grow, which applies the size limits and
 * the volume's free space, and Release gives space back. The methods that touch this state take
 * mu_, which is recursive because they call one another while holding it.
 */
#include "platform/testing/fake_file_system.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "base/windows_path.h"

namespace orvanto {

// Two spellings of a path meet in one key, so case does not count; the spelling to show is kept in
// the node's name.
std::string FakeFileSystem::Key(std::string_view path) { return AsciiLower(CleanWindowsPath(path)); }

// Replaces whatever was at the path and makes missing folders. The contents bypass Grow, so
// neither a write limit nor the free space applies to them.
void FakeFileSystem::AddFile(std::string_view path, std::string contents) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  AddDir(WindowsDirName(path));
  nodes_[Key(path)] = {PathKind::kFile, CleanWindowsPath(path), std::move(contents), false};
  // Times come from a counter rather than a clock, so a later change gets a higher number without
  // any waiting.
  nodes_[Key(path)].written = ++clock_;
  // A directory may have been at this key before; its security must not outlast it.
  security_.erase(Key(path));
}

void FakeFileSystem::AddDir(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  (void)MakeDirs(path);
}

void FakeFileSystem::AddLink(std::string_view path, std::string_view target) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  AddDir(WindowsDirName(path));
  // The target goes into the field that holds a file's contents, so a reader of that field must
  // check the kind first, as Contents does.
  nodes_[Key(path)] = {PathKind::kLink, CleanWindowsPath(path), std::string(target), false};
  nodes_[Key(path)].written = ++clock_;
  security_.erase(Key(path));
}

// Kept by path, whether or not anything is there yet, and not cleared when the entry is removed.
// Remove, CreateFileWriter, MoveFileOver and Rename look at it; opening for reading does not.
void FakeFileSystem::Lock(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  locked_.insert(Key(path));
}

// Only making the directory fails. Where it already exists, MakeDirs and MakeDir still succeed, as
// they look for it first.
void FakeFileSystem::FailMakeDir(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  failing_mkdirs_.insert(Key(path));
}

void FakeFileSystem::SetDirectorySecurity(std::string_view path, DirectorySecurity security) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  security_[Key(path)] = std::move(security);
}

// What MakeDirs and MakeDir give a new directory, and what ReadDirectorySecurity answers for one
// with nothing recorded.
DirectorySecurity FakeFileSystem::VolumeRootHandsDown() {
  using Type = AccessEntry::Type;
  const uint8_t down = kObjectInherit | kContainerInherit | kInherited;
  DirectorySecurity security;
  security.owner = kAdministratorsSid;
  security.entries = {
      {Type::kAllow, std::string(kAdministratorsSid), kFullControl, down},
      {Type::kAllow, std::string(kSystemSid), kFullControl, down},
      {Type::kAllow, "S-1-5-32-545", 0x1200a9, down},              // Users: read and run
      {Type::kAllow, "S-1-5-11", 0x1301bf, down},                  // Authenticated Users: modify
      {Type::kAllow, "S-1-3-0", 0x10000000, down | kInheritOnly},  // CREATOR OWNER: everything
  };
  return security;
}

void FakeFileSystem::AddDirNode(const std::string& clean, DirectorySecurity security) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  nodes_[Key(clean)] = {PathKind::kDirectory, clean, "", false};
  nodes_[Key(clean)].written = ++clock_;
  security_[Key(clean)] = std::move(security);
}

// Volume roots have no node of their own, so one that was only passed to AddDir or MakeDirs does
// not exist here.
bool FakeFileSystem::Exists(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  return nodes_.count(Key(path)) > 0;
}

std::set<std::string> FakeFileSystem::Paths() const {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  std::set<std::string> paths;
  for (const auto& [key, node] : nodes_) paths.insert(node.name);
  return paths;
}

Result<PathKind> FakeFileSystem::Kind(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto it = nodes_.find(Key(path));
  return it == nodes_.end() ? PathKind::kMissing : it->second.kind;
}

// Makes missing parents first, by recursion: for "C:\a\b" it goes down to "C:\", then makes "C:\a"
// and last "C:\a\b". A link or file on the way stops it with an error.
Status FakeFileSystem::MakeDirs(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string clean = CleanWindowsPath(path);
  // "C:\" has 3 characters and a volume length of 2, so 3 <= 3 ends the recursion here, while
  // "C:\a" with 4 goes on.
  if (clean.size() <= WindowsVolumeLength(clean) + 1) return std::nullopt;  // a volume root
  auto it = nodes_.find(Key(clean));
  if (it != nodes_.end()) {
    if (it->second.kind == PathKind::kDirectory) return std::nullopt;
    return Error("mkdir " + clean + ": 文件已存在");
  }
  // Checked before the parents are made, so a directory set to fail leaves no new folders behind.
  if (failing_mkdirs_.count(Key(clean))) return Error("mkdir " + clean + ": 拒绝访问。");
  if (Status parent = MakeDirs(WindowsDirName(clean))) return parent;
  AddDirNode(clean, VolumeRootHandsDown());
  return std::nullopt;
}

// Makes one level only: unlike MakeDirs it wants the parent there already, as a real directory and
// not a link.
Status FakeFileSystem::MakeDir(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string clean = CleanWindowsPath(path);
  if (clean.size() <= WindowsVolumeLength(clean) + 1) return std::nullopt;  // a volume root
  auto it = nodes_.find(Key(clean));
  if (it != nodes_.end()) {
    if (it->second.kind == PathKind::kDirectory) return std::nullopt;
    if (it->second.kind == PathKind::kLink) return Error("mkdir " + clean + ": 这是一个链接，不会经由它写入");
    return Error("mkdir " + clean + ": 文件已存在");
  }
  const std::string parent = WindowsDirName(clean);
  auto up = nodes_.find(Key(parent));
  // A volume root counts as present without a node, so "C:\a" can be made in an empty file system.
  const bool volume_root = parent.size() <= WindowsVolumeLength(parent) + 1;
  if (!volume_root && (up == nodes_.end() || up->second.kind != PathKind::kDirectory))
    return Error("mkdir " + clean + ": 系统找不到指定的路径。");
  if (failing_mkdirs_.count(Key(clean))) return Error("mkdir " + clean + ": 拒绝访问。");
  AddDirNode(clean, VolumeRootHandsDown());
  return std::nullopt;
}

// Anything already at the path is an error, a directory included, so success means this call made
// it with the restricted security. Missing parents get the ordinary security instead.
Status FakeFileSystem::MakeAdminOnlyDirectory(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string clean = CleanWindowsPath(path);
  if (nodes_.count(Key(clean))) return Error("mkdir " + clean + ": 文件已存在");
  if (Status parent = MakeDirs(WindowsDirName(clean))) return parent;
  if (failing_mkdirs_.count(Key(clean))) return Error("mkdir " + clean + ": 拒绝访问。");
  AddDirNode(clean, AdminOnlySecurity());
  return std::nullopt;
}

Result<DirectorySecurity> FakeFileSystem::ReadDirectorySecurity(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end()) return Error("security " + std::string(path) + ": 系统找不到指定的文件。");
  if (it->second.kind == PathKind::kLink) return Error("security " + std::string(path) + ": 这是一个链接，不是目录");
  if (it->second.kind != PathKind::kDirectory) return Error("security " + std::string(path) + ": 目录名称无效。");
  // it->first is the normalized key, the same one AddDirNode records the security under.
  auto security = security_.find(it->first);
  return security == security_.end() ? VolumeRootHandsDown() : security->second;
}

Result<std::vector<std::string>> FakeFileSystem::ListDir(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string key = Key(path);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return Error("open " + std::string(path) + ": 系统找不到指定的文件。");
  if (it->second.kind != PathKind::kDirectory) return Error("readdir " + std::string(path) + ": 目录名称无效。");
  std::vector<std::string> names;
  // Reverse order, so callers that need an order must sort for themselves.
  for (auto child = nodes_.rbegin(); child != nodes_.rend(); ++child) {
    // Only direct children pass. With the key "c:\a", "c:\a\b" is taken, "c:\a\b\c" has a further
    // backslash, and "c:\abc" has no backslash right after the key.
    if (child->first.size() > key.size() + 1 && child->first.compare(0, key.size(), key) == 0 &&
        child->first[key.size()] == '\\' && child->first.find('\\', key.size() + 1) == std::string::npos)
      names.push_back(child->second.name.substr(child->second.name.rfind('\\') + 1));
  }
  return names;
}

// The one way out of the map for RemoveFile, RemoveEmptyDir and RemoveLink. The expected kind must
// match exactly, so a link is never removed as the file or directory it leads to.
Status FakeFileSystem::Remove(std::string_view path, PathKind expected) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string key = Key(path);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return Error("remove " + std::string(path) + ": 系统找不到指定的文件。");
  if (it->second.kind != expected) return Error("remove " + std::string(path) + ": 类型不符");
  if (locked_.count(key) || held_.count(key))
    return Error("remove " + std::string(path) + ": 另一个程序正在使用此文件，进程无法访问。");
  // Everything below a directory has its key as a prefix followed by a backslash, so one such key
  // proves it is not empty.
  if (expected == PathKind::kDirectory) {
    for (const auto& [other, node] : nodes_)
      if (other.size() > key.size() && other.compare(0, key.size(), key) == 0 && other[key.size()] == '\\')
        return Error("remove " + std::string(path) + ": 目录不是空的。");
  }
  removed_.push_back(it->second.name);
  // Must come before the erase, because Release finds the volume through the node.
  Release(key, it->second.contents.size());
  nodes_.erase(it);
  // Dropped with the node, so that something made later at this path does not take over the old
  // security.
  security_.erase(key);
  file_security_.erase(key);
  return std::nullopt;
}

// All or nothing: a write that does not fit adds no bytes. The key must be in the map, since at()
// throws otherwise.
Status FakeFileSystem::Grow(const std::string& key, const char* data, size_t size) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  Node& node = nodes_.at(key);
  auto limit = write_limits_.find(key);
  // The limit is on the file's whole size. With a limit of 10 and 8 bytes present, a write of 3
  // fails, as 11 > 10, and one of 2 still fits.
  if (limit != write_limits_.end() && node.contents.size() + size > limit->second)
    return Error("write " + node.name + ": 磁盘空间不足。");
  auto free = free_space_.find(VolumeKey(node.name));
  if (free != free_space_.end()) {
    // Compared before the subtraction, which would wrap round on an unsigned count. A volume with
    // no free space set is not limited.
    if (size > free->second) return Error("write " + node.name + ": 磁盘空间不足。");
    free->second -= size;
  }
  node.contents.append(data, size);
  node.written = ++clock_;
  return std::nullopt;
}

// Only credits the volume; the caller clears the contents or drops the node, and must do so
// afterwards, while the size and the name can still be read.
void FakeFileSystem::Release(const std::string& key, uint64_t bytes) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return;
  auto free = free_space_.find(VolumeKey(it->second.name));
  if (free != free_space_.end()) free->second += bytes;
}

// Reads and writes the node itself; destroyed, it takes the node with it.
class FakeFileSystem::Held : public HeldFile {
 public:
  Held(FakeFileSystem& fs, std::string key, std::string path)
      : fs_(fs), key_(std::move(key)), path_(std::move(path)) {
    // From here until destruction the key is refused by Remove, CreateFileWriter, MoveFileOver and
    // Rename, which keeps the node in place for the at() calls below.
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    fs_.held_.insert(key_);
  }
  const std::string& path() const override { return path_; }
  ~Held() override {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    // Taken off first, or the removal that follows would be refused as in use. The name passed to
    // it lies in the node itself, which Remove erases only after its last use of the path.
    fs_.held_.erase(key_);
    (void)fs_.RemoveFile(fs_.nodes_.at(key_).name);
  }
  uint64_t Size() const override {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    return fs_.nodes_.at(key_).contents.size();
  }
  Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) override {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    const std::string& contents = fs_.nodes_.at(key_).contents;
    // At or past the end is a read of nothing, not an error; the check also keeps copy from
    // throwing. Nearer the end the read is short: 10 bytes, offset 8 and size 5 give 2.
    if (offset >= contents.size()) return size_t{0};
    return contents.copy(buffer, size, offset);
  }
  Status Append(const char* data, size_t size) override {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    return fs_.Grow(key_, data, size);
  }
  Status Truncate() override {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    std::string& contents = fs_.nodes_.at(key_).contents;
    // The size is read before the clear, so the volume gets the old bytes back.
    fs_.Release(key_, contents.size());
    contents.clear();
    return std::nullopt;
  }

 private:
  FakeFileSystem& fs_;
  const std::string key_;
  const std::string path_;
};

// Writes straight into the node, so tests see every byte at once.
class FakeFileSystem::Writer : public FileWriter {
 public:
  Writer(FakeFileSystem& fs, std::string key, std::string name)
      : fs_(fs), key_(std::move(key)), name_(std::move(name)) {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    ++fs_.open_writers_;
    // A count rather than a flag, as several writers may have one file open;
    // ReadWholeFileUnlessWritten refuses while the key is present.
    ++fs_.writing_[key_];
  }
  // An error from closing is lost here, so a caller that wants to see it must call Close itself.
  ~Writer() override { (void)Close(); }

  Status Write(const char* data, size_t size) override {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    // Looked up on each call, since the file may have been removed while the writer was open; that
    // gives an error instead of a write to a node that is gone.
    auto it = fs_.nodes_.find(key_);
    if (closed_ || it == fs_.nodes_.end() || it->second.kind != PathKind::kFile)
      return Error("write " + name_ + ": 句柄无效。");
    if (Status grown = fs_.Grow(key_, data, size)) return grown;
    // Bytes added after a Sync are not covered by it, so the file counts as unsynced until the
    // next one.
    it->second.synced = false;
    return std::nullopt;
  }

  Status Sync() override {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    auto it = fs_.nodes_.find(key_);
    if (closed_ || it == fs_.nodes_.end() || it->second.kind != PathKind::kFile)
      return Error("sync " + name_ + ": 句柄无效。");
    if (fs_.failing_syncs_.count(key_)) return Error("sync " + name_ + ": 由于 I/O 设备错误，无法运行此项请求。");
    it->second.synced = true;
    return std::nullopt;
  }

  // Closing again does nothing and succeeds, so a failure set by FailClose is reported once.
  Status Close() override {
    std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
    if (closed_) return std::nullopt;
    closed_ = true;
    --fs_.open_writers_;
    // The entry goes at zero, because readers test whether the key is there and not its count.
    // This happens before a failure is returned, so a failed close still ends the writer.
    if (--fs_.writing_[key_] == 0) fs_.writing_.erase(key_);
    if (fs_.failing_closes_.count(key_)) return Error("close " + name_ + ": 磁盘空间不足。");
    return std::nullopt;
  }

 private:
  FakeFileSystem& fs_;
  const std::string key_;
  const std::string name_;
  bool closed_ = false;
};

std::string FakeFileSystem::Contents(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto it = nodes_.find(Key(path));
  return it == nodes_.end() || it->second.kind != PathKind::kFile ? std::string() : it->second.contents;
}

bool FakeFileSystem::ReadOnly(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto it = nodes_.find(Key(path));
  return it != nodes_.end() && it->second.read_only;
}

// Bounds the total size, with what the file already holds counted in; 0 makes the first write of
// any bytes fail.
void FakeFileSystem::FailWritesAfter(std::string_view path, size_t bytes) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  write_limits_[Key(path)] = bytes;
}

void FakeFileSystem::FailClose(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  failing_closes_.insert(Key(path));
}

void FakeFileSystem::FailSync(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  failing_syncs_.insert(Key(path));
}

bool FakeFileSystem::Synced(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto it = nodes_.find(Key(path));
  return it != nodes_.end() && it->second.kind == PathKind::kFile && it->second.synced;
}

void FakeFileSystem::SetCurrentDir(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  current_dir_ = CleanWindowsPath(path);
}

// Made absolute first, so a relative path counts toward the current directory's volume: "C:\Temp"
// and, with the current directory on C:, "x" both give "c:".
std::string FakeFileSystem::VolumeKey(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string absolute = Absolute(path).value();
  return AsciiLower(absolute.substr(0, WindowsVolumeLength(absolute)));
}

void FakeFileSystem::SetFreeSpace(std::string_view path, uint64_t bytes) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  free_space_[VolumeKey(path)] = bytes;
}

// Directories and links are refused alike. A locked or held file can still be read.
Result<std::unique_ptr<RandomAccessFile>> FakeFileSystem::OpenRandomAccessFile(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end()) return Error("open " + std::string(path) + ": 系统找不到指定的文件。");
  if (it->second.kind != PathKind::kFile) return Error("open " + std::string(path) + ": 拒绝访问。");
  // A snapshot: later writes to the file do not reach an open reader.
  return NewMemoryFile(it->second.contents);
}

// Creates the file or overwrites one that is there, but does not make folders: the parent must
// already be a directory.
Result<std::unique_ptr<FileWriter>> FakeFileSystem::CreateFileWriter(std::string_view path, uint32_t mode) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string key = Key(path);
  auto parent = nodes_.find(Key(WindowsDirName(path)));
  if (parent == nodes_.end() || parent->second.kind != PathKind::kDirectory)
    return Error("open " + std::string(path) + ": 系统找不到指定的路径。");
  auto it = nodes_.find(key);
  if (it != nodes_.end()) {
    if (it->second.kind == PathKind::kLink) return Error("open " + std::string(path) + ": 这是一个链接，不会经由它写入");
    if (it->second.kind != PathKind::kFile || it->second.read_only || locked_.count(key) || held_.count(key))
      return Error("open " + std::string(path) + ": 拒绝访问。");
    // Overwritten whole, taking the new mode's read-only attribute.
    Release(key, it->second.contents.size());
    it->second.contents.clear();
    // Only the owner's write bit counts: 0666 & 0200 is nonzero and leaves the file writable, 0444
    // & 0200 is 0 and makes it read-only.
    it->second.read_only = (mode & 0200) == 0;
    it->second.synced = false;
  } else {
    nodes_[key] = {PathKind::kFile, CleanWindowsPath(path), "", (mode & 0200) == 0, false};
    nodes_[key].written = ++clock_;
  }
  return std::unique_ptr<FileWriter>(std::make_unique<Writer>(*this, key, CleanWindowsPath(path)));
}

Result<std::unique_ptr<FileWriter>> FakeFileSystem::CreateLogWriter(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  // Refuses whatever has the name, a link included, so the log is always a file this call made.
  if (nodes_.count(Key(path))) return Error("open " + std::string(path) + ": 当文件已存在时，无法创建该文件。");
  return CreateFileWriter(path, 0666);
}

// Removes an old file or link and creates the log anew, so neither old contents nor a link's
// target receives what is written. A directory is left alone, and a locked file fails at the
// removal.
Result<std::unique_ptr<FileWriter>> FakeFileSystem::ReplaceWithAdminOnlyLog(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string key = Key(path);
  if (auto found = nodes_.find(key); found != nodes_.end()) {
    if (found->second.kind == PathKind::kDirectory) return Error("open " + std::string(path) + ": 拒绝访问。");
    if (Status failed = Remove(path, found->second.kind)) return *failed;
  }
  Result<std::unique_ptr<FileWriter>> writer = CreateLogWriter(path);
  // Recorded only once the file exists, and after Remove has cleared what the old file had.
  if (writer) file_security_[key] = AdminOnlySecurity();
  return writer;
}

// Nothing means the file was not made by ReplaceWithAdminOnlyLog, not that it is missing.
std::optional<DirectorySecurity> FakeFileSystem::FileSecurity(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const auto found = file_security_.find(Key(path));
  if (found == file_security_.end()) return std::nullopt;
  return found->second;
}

Result<std::unique_ptr<HeldFile>> FakeFileSystem::CreateHeldFile(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string key = Key(path);
  auto parent = nodes_.find(Key(WindowsDirName(path)));
  if (parent == nodes_.end() || parent->second.kind != PathKind::kDirectory)
    return Error("open " + std::string(path) + ": 系统找不到指定的路径。");
  if (nodes_.count(key)) return Error("open " + std::string(path) + ": 当文件已存在时，无法创建该文件。");
  nodes_[key] = {PathKind::kFile, CleanWindowsPath(path), "", false, false};
  nodes_[key].written = ++clock_;
  // Held marks the key as in use when constructed; the node has to be in the map before that.
  return std::unique_ptr<HeldFile>(std::make_unique<Held>(*this, key, CleanWindowsPath(path)));
}

Result<int64_t> FakeFileSystem::ModifiedTime(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto found = nodes_.find(Key(path));
  if (found == nodes_.end()) return Error("stat " + std::string(path) + ": 系统找不到指定的文件。");
  return found->second.written;
}

// The entry must exist, as at() throws otherwise. A later write sets the time from the counter
// again, which may be lower than the one given here.
void FakeFileSystem::SetModifiedTime(std::string_view path, int64_t written) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  nodes_.at(Key(path)).written = written;
}

// Sorts paths by whether they name a volume and whether a separator follows it; only the cases
// lacking one of the two need the current directory.
Result<std::string> FakeFileSystem::Absolute(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  if (path.empty()) return current_dir_;
  const size_t volume = WindowsVolumeLength(path);
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const bool rooted = path.size() > volume && separator(path[volume]);
  if (volume > 0 && separator(path[0])) return CleanWindowsPath(path);  // UNC
  if (volume > 0 && rooted) return CleanWindowsPath(path);
  if (volume > 0) {
    // "D:x" is relative to the current directory only when that is on D:.
    const std::string drive = AsciiLower(path.substr(0, 2));
    const std::string base = AsciiLower(current_dir_.substr(0, 2)) == drive
                                 ? current_dir_
                                 : std::string(path.substr(0, 2)) + "\\";
    // With the current directory "D:\work", "D:x" becomes "D:\work\x"; with "C:\work" the base is
    // "D:\" and the result "D:\x".
    return JoinWindowsPath({base, path.substr(2)});
  }
  // A path such as "\x" takes just the volume of the current directory: from "C:\work" it becomes
  // "C:\x".
  if (rooted) return CleanWindowsPath(current_dir_.substr(0, WindowsVolumeLength(current_dir_)) + std::string(path));
  return JoinWindowsPath({current_dir_, path});
}

Status FakeFileSystem::RemoveFile(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  return Remove(path, PathKind::kFile);
}
Status FakeFileSystem::RemoveEmptyDir(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  return Remove(path, PathKind::kDirectory);
}
Status FakeFileSystem::RemoveLink(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  return Remove(path, PathKind::kLink);
}

// A missing path is success, and a link is removed without touching what it leads to.
Status FakeFileSystem::RemoveTree(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  Result<PathKind> kind = Kind(path);
  if (!kind) return kind.error();
  switch (*kind) {
    case PathKind::kMissing: return std::nullopt;
    case PathKind::kFile: return RemoveFile(path);
    case PathKind::kLink: return RemoveLink(path);
    case PathKind::kDirectory: break;
  }
  // The names are a copy, so the removals below can change the map while the loop runs.
  Result<std::vector<std::string>> names = ListDir(path);
  if (!names) return names.error();
  Status first;
  for (const std::string& name : *names) {
    Status removed = RemoveTree(JoinWindowsPath({path, name}));
    // Goes on after a failure so that as much as possible is removed, and keeps the first error;
    // the directory itself then stays.
    if (removed && !first) first = std::move(removed);
  }
  if (first) return first;
  return RemoveEmptyDir(path);
}

Status FakeFileSystem::EmptyDir(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  Result<std::vector<std::string>> names = ListDir(path);
  if (!names) return names.error();
  // ListDir gives reverse order. Sorted, the removals run by name, and since this stops at the
  // first failure, what is left behind is predictable.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names)
    if (Status failed = RemoveTree(JoinWindowsPath({path, name}))) return failed;
  return std::nullopt;
}

// Every check comes before the first change, so a refused move leaves both files as they were.
Status FakeFileSystem::MoveFileOver(std::string_view from, std::string_view to) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string from_key = Key(from);
  const std::string to_key = Key(to);
  const Error denied("rename " + std::string(from) + " " + std::string(to) + ": 拒绝访问。");
  auto source = nodes_.find(from_key);
  if (source == nodes_.end())
    return Error("rename " + std::string(from) + " " + std::string(to) + ": 系统找不到指定的文件。");
  if (source->second.kind != PathKind::kFile || locked_.count(from_key) || held_.count(from_key)) return denied;
  auto parent = nodes_.find(Key(WindowsDirName(to)));
  if (parent == nodes_.end() || parent->second.kind != PathKind::kDirectory)
    return Error("rename " + std::string(from) + " " + std::string(to) + ": 系统找不到指定的路径。");
  // Without this, a file moved onto itself would be treated as its own target. A move that changes
  // only case therefore keeps the old spelling.
  if (from_key == to_key) return std::nullopt;
  auto target = nodes_.find(to_key);
  if (target != nodes_.end() &&
      (target->second.kind != PathKind::kFile || target->second.read_only || locked_.count(to_key) ||
       held_.count(to_key)))
    return denied;
  if (target != nodes_.end()) Release(to_key, target->second.contents.size());
  // The whole node moves, so contents, time, read-only and synced state go with it; only the name
  // is new.
  Node moved = std::move(source->second);
  moved.name = CleanWindowsPath(to);
  nodes_.erase(source);
  nodes_[to_key] = std::move(moved);
  return std::nullopt;
}

// Moves an entry with everything below it and, unlike MoveFileOver, never replaces what is at the
// new name.
Status FakeFileSystem::Rename(std::string_view from, std::string_view to) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  const std::string from_key = Key(from);
  const std::string to_key = Key(to);
  const auto failure = [&](std::string_view reason) {
    return Error("rename " + std::string(from) + " " + std::string(to) + ": " + std::string(reason));
  };
  // The entry and everything below it.
  const auto below = [](const std::string& key, const std::string& other) {
    return other == key || (other.size() > key.size() && other.compare(0, key.size(), key) == 0 &&
                            other[key.size()] == '\\');
  };
  if (!nodes_.count(from_key)) return failure("系统找不到指定的文件。");
  auto parent = nodes_.find(Key(WindowsDirName(to)));
  const std::string to_parent = CleanWindowsPath(WindowsDirName(to));
  const bool volume_root = to_parent.size() <= WindowsVolumeLength(to_parent) + 1;
  if (!volume_root && (parent == nodes_.end() || parent->second.kind != PathKind::kDirectory))
    return failure("系统找不到指定的路径。");
  if (VolumeKey(from) != VolumeKey(to)) return failure("系统无法将文件移到不同的磁盘驱动器。");
  // The same path again, or one that differs only in case, also fails here, since its key is
  // present.
  if (nodes_.count(to_key)) return failure("当文件已存在时，无法创建该文件。");
  if (below(from_key, to_key)) return failure("拒绝访问。");
  // One locked or held entry anywhere below is enough: with "c:\a\b" held, "c:\a" cannot be
  // renamed.
  for (const std::set<std::string>* open : {&locked_, &held_})
    for (const std::string& key : *open)
      if (below(from_key, key)) return failure("拒绝访问。");
  const std::string to_clean = CleanWindowsPath(to);
  // Keys are gathered first, because the loop after this erases from and adds to the map being
  // searched.
  std::vector<std::string> moved;
  for (const auto& [key, node] : nodes_)
    if (below(from_key, key)) moved.push_back(key);
  for (const std::string& key : moved) {
    // From "c:\a" to "c:\x", the key "c:\a\b" keeps its tail "\b" and becomes "c:\x\b"; the entry
    // itself has an empty tail.
    const std::string new_key = to_key + key.substr(from_key.size());
    Node node = std::move(nodes_.at(key));
    // Cutting the name by the key's length works because lowering ASCII letters leaves the length
    // unchanged.
    node.name = to_clean + node.name.substr(from_key.size());
    nodes_.erase(key);
    nodes_[new_key] = std::move(node);
    // Security is kept apart from the nodes, so it has to follow each directory to its new key.
    if (auto security = security_.find(key); security != security_.end()) {
      DirectorySecurity kept = std::move(security->second);
      security_.erase(security);
      security_[new_key] = std::move(kept);
    }
  }
  return std::nullopt;
}

Result<uint64_t> FakeFileSystem::FreeSpace(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  auto it = free_space_.find(VolumeKey(path));
  // Without a set value the answer is 100 GiB, 107374182400 bytes. It is only reported: Grow takes
  // nothing from it.
  return it == free_space_.end() ? uint64_t{100} << 30 : it->second;
}

class FakeFileSystem::Watch : public DirectoryWatch {
 public:
  explicit Watch(FakeFileSystem& fs) : fs_(fs) {}
  Result<bool> WaitForChange(std::chrono::milliseconds timeout) override {
    {
      // Held just for the record of the timeout; a lock kept through the wait would stop other
      // threads from using the file system.
      std::lock_guard<std::recursive_mutex> hold(fs_.mu_);
      fs_.watch_waits.push_back(timeout);
    }
    // Unlocked: the test's hook changes the file system as another program would.
    if (fs_.on_wait_for_change) return fs_.on_wait_for_change(timeout);
    // With no hook set, the full timeout really passes and no change is reported, even if the
    // files did change.
    std::this_thread::sleep_for(timeout);
    return false;
  }

 private:
  FakeFileSystem& fs_;
};

Result<std::unique_ptr<DirectoryWatch>> FakeFileSystem::WatchDirectory(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  // A test's error comes before the look at the path, so watching fails even for a directory that
  // exists.
  if (watch_error) return *watch_error;
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end() || it->second.kind != PathKind::kDirectory)
    return Error("watch " + std::string(path) + ": 系统找不到指定的路径。");
  return std::unique_ptr<DirectoryWatch>(std::make_unique<Watch>(*this));
}

Result<std::string> FakeFileSystem::ReadWholeFileUnlessWritten(std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  // Refused while a FileWriter on this path is still open, whoever holds it; a file held through
  // CreateHeldFile is not in this table.
  if (writing_.count(Key(path)))
    return Error("open " + std::string(path) + ": 另一个程序正在使用此文件，进程无法访问。");
  return ReadWholeFile(*this, path);
}

}  // namespace orvanto

// The file system as the installer needs it, behind an interface so flows
// run against an in-memory fake in tests. Paths are Windows paths in UTF-8.
#ifndef ORVANTO_PLATFORM_FILE_SYSTEM_H_
#define ORVANTO_PLATFORM_FILE_SYSTEM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanto {

enum class PathKind {
  kMissing,    // the path, or a folder on the way, does not exist
  kFile,
  kDirectory,
  kLink,       // a symbolic link or junction, never followed
};

// Who may do what to a directory, as Windows keeps it: an owner and a list
// of access entries, with trustees written as SID strings ("S-1-5-32-544").
// The numbers are Windows' own, so a description goes to and from a security
// descriptor as it is.
struct AccessEntry {
  enum class Type {
    kAllow,
    kDeny,
    kOther,  // an audit, object or callback entry: no trustee is read from it
  };
  Type type = Type::kAllow;
  std::string trustee;
  uint32_t rights = 0;  // the access mask
  uint8_t flags = 0;    // inheritance: kObjectInherit, kContainerInherit and the like

  bool operator==(const AccessEntry&) const = default;
};

struct DirectorySecurity {
  std::string owner;
  // Without a list of entries Windows lets everyone do everything.
  bool has_entries = true;
  // The parent's inheritable entries stay out, now and when the parent
  // changes later.
  bool protected_entries = false;
  std::vector<AccessEntry> entries;

  bool operator==(const DirectorySecurity&) const = default;
};

inline constexpr std::string_view kSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
// FILE_ALL_ACCESS.
inline constexpr uint32_t kFullControl = 0x1F01FF;
inline constexpr uint8_t kObjectInherit = 0x01;
inline constexpr uint8_t kContainerInherit = 0x02;
inline constexpr uint8_t kInheritOnly = 0x08;
inline constexpr uint8_t kInherited = 0x10;

// Owned by Administrators, with full control for SYSTEM and Administrators
// alone, handed down to every file and folder made inside and never mixed
// with what the parent hands down: what MakeAdminOnlyDirectory gives.
DirectorySecurity AdminOnlySecurity();

// Whether only administrators can reach into the directory: its owner is
// Administrators or SYSTEM (whichever made it), its entries are protected
// from the parent's, and every entry allows SYSTEM or Administrators. A
// directory anyone else owns or has an entry in, allowing or denying, is
// not: its owner may change its entries at any time, and an entry that
// stands for others today (Authenticated Users inherited from the volume
// root, CREATOR OWNER) lets them replace what is inside.
bool IsAdminOnly(const DirectorySecurity& security);

// A file read at any offset, such as an archive whose directory sits at its
// end. Its size is fixed when it is opened.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  virtual uint64_t Size() const = 0;
  // Up to `size` bytes from `offset`: fewer only when the file ends first,
  // none at or past its end.
  virtual Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) = 0;
};

// Exactly `size` bytes from `offset`; a file that ends first is an error.
Status ReadFullAt(RandomAccessFile& file, uint64_t offset, char* buffer, size_t size);

// A random-access view of bytes in memory, for tests and fuzzing of readers.
std::unique_ptr<RandomAccessFile> NewMemoryFile(std::string contents);

// A file being written front to back. Writes may be buffered: only a
// successful Close says that every byte reached the file.
class FileWriter {
 public:
  // Closes the file when Close was not called, dropping any error.
  virtual ~FileWriter() = default;
  // All `size` bytes, or an error.
  virtual Status Write(const char* data, size_t size) = 0;
  // Writes what is buffered and has the system put every byte written so
  // far on the disk, so that a power cut afterwards cannot take them. Slow:
  // for a file that is about to replace another, not for every file written.
  virtual Status Sync() = 0;
  // Writes what is buffered and closes the file, which is closed afterwards
  // even when this fails. Later calls do nothing.
  virtual Status Close() = 0;
};

// A file made new for one run and held open from its creation to its end,
// sharing neither writing nor deletion: nobody else can change, rename or
// delete it meanwhile, so what is read back is exactly what was written. It
// goes with its handle: when this object is destroyed, or when the process
// ends in any way, killed from outside included.
class HeldFile : public RandomAccessFile {
 public:
  // Size() is what it holds now, as the file system counts it.
  // The path it was created at, for messages.
  virtual const std::string& path() const = 0;
  // All `size` bytes at its end, written through (nothing is buffered).
  virtual Status Append(const char* data, size_t size) = 0;
  // Drops every byte, for a start from zero.
  virtual Status Truncate() = 0;
};

// Changes in one directory, kept from the watch's making on, so that none
// that comes between two waits is missed.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  // Waits until a change came since the watch was made or since the last
  // wait that reported one, or until `timeout` has passed; gives whether a
  // change came. A change may leave nothing new to see (the system reports
  // some late, or twice): what was waited for is looked at again either way.
  // An error: the watch can tell no more.
  virtual Result<bool> WaitForChange(std::chrono::milliseconds timeout) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<PathKind> Kind(std::string_view path) = 0;
  // Creates the directory and every missing parent.
  virtual Status MakeDirs(std::string_view path) = 0;
  // Creates the directory `path` inside its parent, which must exist; one
  // that is there already is no error. A file of that name is, and so is a
  // link or junction, which is never followed.
  virtual Status MakeDir(std::string_view path) = 0;
  // Creates the directory `path`, which must not exist, with AdminOnlySecurity
  // from the moment it appears, so no one else ever holds it open. Missing
  // parents are made as by MakeDirs, with the security they inherit.
  virtual Status MakeAdminOnlyDirectory(std::string_view path) = 0;
  // The security of the directory `path` itself: a link or junction there is
  // an error, never followed to the directory it points to.
  virtual Result<DirectorySecurity> ReadDirectorySecurity(std::string_view path) = 0;
  // Entry names, in no particular order; fails for a path that is no directory.
  virtual Result<std::vector<std::string>> ListDir(std::string_view path) = 0;
  virtual Status RemoveFile(std::string_view path) = 0;
  virtual Status RemoveEmptyDir(std::string_view path) = 0;
  // Removes the link itself, whatever it points to.
  virtual Status RemoveLink(std::string_view path) = 0;
  // Removes `path` with everything below it. Links are removed as links:
  // what they point to is never entered. A missing path is no error. Goes on
  // past a failure and returns the first one.
  virtual Status RemoveTree(std::string_view path) = 0;
  // Removes every entry of the directory, each with everything below it, and
  // keeps the directory. Entries go in byte order of their names and the
  // first one that cannot be removed stops the emptying, so what a failure
  // leaves behind is predictable. Fails for a path that is no directory.
  virtual Status EmptyDir(std::string_view path) = 0;
  // Moves the file `from` over `to` in one step: `to` holds either its old
  // bytes or all of the new ones, never a mix, even across a power cut once
  // `from` was synced (FileWriter::Sync) and closed.
  virtual Status MoveFileOver(std::string_view from, std::string_view to) = 0;
  // Gives the entry `from` itself the name `to`: a file, a directory with
  // everything in it, or a link or junction as the link, never what it
  // points to. `to` must not exist: nothing is ever replaced. Only a rename
  // on one volume: nothing is copied, so `from` is never left half moved.
  virtual Status Rename(std::string_view from, std::string_view to) = 0;
  // Bytes the current user may still write on the volume holding `path`.
  // The nearest folder on the way that exists decides the volume, so a
  // folder still to be made can be asked about.
  virtual Result<uint64_t> FreeSpace(std::string_view path) = 0;

  // (No method is called CreateFile or OpenFile: windows.h makes those
  // macros, which would rename a method in some files and not in others.)
  // Opens an existing file for reading at any offset.
  virtual Result<std::unique_ptr<RandomAccessFile>> OpenRandomAccessFile(std::string_view path) = 0;
  // Opens `path` for writing only, creating it when it is missing and
  // truncating it when it exists. Windows keeps one permission bit of
  // `mode`, the owner's write bit (0200): without it a new file is created
  // read-only. A link or junction of that name is an error: what it points
  // to is never written.
  virtual Result<std::unique_ptr<FileWriter>> CreateFileWriter(std::string_view path, uint32_t mode) = 0;
  // Creates `path`, which must not exist, for a log: every Write reaches the
  // system before it returns (nothing is buffered here), so a process killed
  // at any moment keeps every line it wrote. Others may read it meanwhile.
  // Sync does nothing more than Write did.
  virtual Result<std::unique_ptr<FileWriter>> CreateLogWriter(std::string_view path) = 0;
  // As CreateLogWriter, for a log at a path someone else chose, in a folder
  // others may reach: `path` is made afresh with AdminOnlySecurity's owner
  // and entries (for a file), whatever its folder hands down, so only
  // SYSTEM and Administrators may read it. A file there, or a link or
  // junction of that name, is removed first as the entry itself (what a link
  // points to is never touched); a directory there is an error.
  virtual Result<std::unique_ptr<FileWriter>> ReplaceWithAdminOnlyLog(std::string_view path) = 0;
  // Creates `path`, which must not exist, and holds it (see HeldFile).
  // Anything at that name, a file, directory or link, is an error and is
  // left as it is: never opened, followed or removed.
  virtual Result<std::unique_ptr<HeldFile>> CreateHeldFile(std::string_view path) = 0;
  // `path` made absolute against the current directory and cleaned; an
  // empty path stands for the current directory.
  virtual Result<std::string> Absolute(std::string_view path) = 0;
  // When the entry itself (a link's own, never its target's) was last
  // written, as a count that only grows with time (Windows: 100 ns since
  // 1601, UTC, so a time zone changed meanwhile does not reorder).
  virtual Result<int64_t> ModifiedTime(std::string_view path) = 0;

  // Watches the directory `path` for entries made, removed or renamed in it
  // and for files in it that change size or are written (not deeper down).
  virtual Result<std::unique_ptr<DirectoryWatch>> WatchDirectory(std::string_view path) = 0;
  // The whole of a small file, read through a handle that lets others read
  // it but neither write nor delete it: while another program may still
  // write it (holds it open for writing) this fails at once, never waiting
  // that out, so what it gives is what the last writer left.
  virtual Result<std::string> ReadWholeFileUnlessWritten(std::string_view path) = 0;
};

// Whether `dir` is a directory itself (no link, junction or file) that only
// SYSTEM and the administrators can reach into (IsAdminOnly). A security
// that cannot be read counts as one that others can reach.
bool IsAdminOnlyDirectory(FileSystem& fs, std::string_view dir);

// `base`, then `base`-2, `base`-3 ... up to `count` names: the names tried,
// in order, for an entry that must not take one already taken.
std::vector<std::string> NumberedNames(std::string_view base, int count);

// Gives the entry `path` the first of `names` that is free, by one rename
// each (Rename: never over another entry, nothing inside walked or
// followed), passing over a name that is taken or is taken meanwhile.
// Gives the name it now has, or the rename's error.
Result<std::string> RenameToFreeName(FileSystem& fs, std::string_view path, const std::vector<std::string>& names);

// The bytes of every file below the directory `dir`, links and junctions
// not followed (they count nothing).
Result<uint64_t> TreeSize(FileSystem& fs, std::string_view dir);

// Copies the file `from` to `to` (made new, or written over), front to back,
// and closes it. Gives the first failure, naming the path.
Status CopyWholeFile(FileSystem& fs, std::string_view from, std::string_view to);

// fs.RemoveTree(path), for callers written before it.
Status RemoveAll(FileSystem& fs, std::string_view path);

// Removes `path` only when it is a regular file. A missing path is no error;
// a directory or link of that name is left alone and is an error, which
// says which of the two it is.
Status RemoveRegularFile(FileSystem& fs, std::string_view path);

// The whole file, for small files such as a configuration or a key.
Result<std::string> ReadWholeFile(FileSystem& fs, std::string_view path);

// Replaces the file with `data`, whole or not at all: the bytes go to
// `path` + kPendingFileSuffix beside it, which, once synced and closed, is
// moved over `path`. After a failure the old file is as it was and the
// pending file is gone.
Status WriteWholeFile(FileSystem& fs, std::string_view path, std::string_view data, uint32_t mode);

// Ends the name of a file that WriteWholeFile has not finished yet; no file
// of the bundle ends so.
inline constexpr std::string_view kPendingFileSuffix = ".orvanto-new";

// Removes a file that WriteWholeFile wrote, with the pending copy a write cut
// short may have left beside it; each as RemoveRegularFile does, the second
// tried even when the first fails. Gives the first failure.
Status RemoveWrittenFile(FileSystem& fs, std::string_view path);

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_FILE_SYSTEM_H_

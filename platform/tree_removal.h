// Removing a tree through open handles alone. Whoever can write inside a
// tree can swap a folder for a link or junction while it is removed; a walk
// by path would then follow it and remove, with the installer's rights,
// whatever it points to. Here every entry is opened as itself (a link as
// the link) and every child through its parent's open handle, so a swap at
// any moment only moves or replaces what the walk holds open, and a link
// put in is met as a link and removed as one.
//
// The walk is written once over a seam of open entries: Windows behind it
// in tree_removal-win32.cc, a fake in platform/testing for tests that swap
// at every step.
#ifndef ORVANTO_PLATFORM_TREE_REMOVAL_H_
#define ORVANTO_PLATFORM_TREE_REMOVAL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanto {

enum class EntryKind {
  kFile,
  kDirectory,
  kLink,  // a symbolic link, junction or mount point: any reparse point
};

// One entry held open: the object itself, wherever it is moved meanwhile.
// Errors carry the system's reason alone; the walk names the path.
// Names are UTF-16 as the system keeps them, so a name without a UTF-8
// form (an unpaired surrogate) is reached like any other.
class OpenEntry {
 public:
  // Closes the handle.
  virtual ~OpenEntry() = default;
  // What the open object is.
  virtual Result<EntryKind> Kind() = 0;
  // The names in the open directory, "." and ".." left out, in no
  // particular order.
  virtual Result<std::vector<std::u16string>> List() = 0;
  // The entry `name` of the open directory, looked up in it through this
  // handle, and opened as itself: a link as the link. Null when there is no
  // such entry (any more).
  virtual Result<std::unique_ptr<OpenEntry>> OpenChild(std::u16string_view name) = 0;
  // Deletes the open object itself: a file, an empty directory, a link as
  // the link. Its name may stay until this handle closes.
  virtual Status Delete() = 0;
};

class EntryOpener {
 public:
  enum class Purpose {
    // Null when nothing is at the path.
    kRemoval,
    // Listing alone; a missing path or one that is no directory (a link at
    // it is opened as the link) is an error.
    kEmptying,
  };
  virtual ~EntryOpener() = default;
  // The entry at `path` itself, never what a link there points to.
  virtual Result<std::unique_ptr<OpenEntry>> Open(std::string_view path, Purpose purpose) = 0;
};

// FileSystem::RemoveTree's contract: `path` with everything below it, links
// as links, a missing path no error; goes on past a failure and returns the
// first, as "op path: reason".
Status RemoveTreeThroughHandles(EntryOpener& opener, std::string_view path);

// FileSystem::EmptyDir's contract: every entry of the directory, each with
// everything below it, in byte order of the names' UTF-8 forms, stopping at
// the first that stays. A link at `path` is an error, never emptied.
Status EmptyDirThroughHandles(EntryOpener& opener, std::string_view path);

// The byte order of the names' UTF-8 forms, which is code point order, for
// names that may have none (an unpaired surrogate stands for itself).
bool CodePointLess(std::u16string_view a, std::u16string_view b);

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TREE_REMOVAL_H_

#ifndef ORVANTO_PLATFORM_TREE_REMOVAL_WIN32_H_
#define ORVANTO_PLATFORM_TREE_REMOVAL_WIN32_H_

#include "platform/tree_removal.h"

namespace orvanto {

// Entries opened on Windows: the one named by its path as itself (a link
// as the link), every child by its name relative to its directory's handle
// (NtCreateFile with RootDirectory), listed and deleted by handle. Opening
// and deleting what another program holds is tried again for about 3
// seconds (held_retry.h), and so is deleting a directory that a name
// deleted without POSIX semantics keeps from being empty. A read-only file
// is deleted all the same.
class Win32EntryOpener : public EntryOpener {
 public:
  Result<std::unique_ptr<OpenEntry>> Open(std::string_view path, Purpose purpose) override;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TREE_REMOVAL_WIN32_H_

#ifndef ORVANTO_PLATFORM_TREE_REMOVAL_WIN32_H_
#define ORVANTO_PLATFORM_TREE_REMOVAL_WIN32_H_

#include <windows.h>

#include "platform/tree_removal.h"

namespace orvanto {

// Marks what `handle` holds open for deletion, whatever it is: a file, an
// empty directory, or a link or junction as the link. The handle needs
// DELETE, and FILE_WRITE_ATTRIBUTES for a read-only file where the system
// cannot delete past the attribute. POSIX semantics take the name away when
// this handle closes, even while another program holds the entry with
// deletion shared; NTFS offers them from Windows 10 1709 on, read-only
// files included from 1809. Elsewhere (older Windows, FAT, Wine) the call
// is refused, and the plain disposition leaves the name until the last
// handle closes. A read-only file, which the plain one refuses, loses the
// attribute first, through this handle: on a link that is the link's own.
// Gives 0 or the Windows error code.
DWORD MarkForDeletion(HANDLE handle);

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

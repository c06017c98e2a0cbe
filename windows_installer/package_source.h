// Where the package that is unpacked comes from: the download nodes, or what
// the administrator names with -package (a file, or one address).
#ifndef ORVANTO_WINDOWS_INSTALLER_PACKAGE_SOURCE_H_
#define ORVANTO_WINDOWS_INSTALLER_PACKAGE_SOURCE_H_

#include <memory>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the session (its -package choice, the nodes and digest of the
// settings) and the folder for the temporary package. Prints the step's
// lines. Gives: the package, open and checked against the published digest,
// for the extraction to read: the temporary package (see
// CreateTemporaryPackage), which goes when the result is destroyed.
Result<std::unique_ptr<RandomAccessFile>> ObtainPackage(Session& session, std::string_view temporary_folder);

// Takes: a local or UNC path, relative ones against the current directory;
// a link there is followed, as for any input file named on purpose; and the
// folder for the temporary package. Says in one line which file is used and
// reads it once, front to back, into the temporary package, hashing what it
// writes; the named file is then closed and never read again, so what is
// unpacked is what was checked even where the file system lets others write
// a file we read (an SMB server, a NAS, a user-mode file system may ignore
// the sharing we ask for). The named file is never written, moved or
// deleted. Before copying, the temporary folder's free space is checked as a
// download's is. Gives: the copy, held and checked; or why the file cannot
// be used, the digest mismatch naming both digests (the copy is then gone).
Result<std::unique_ptr<HeldFile>> CopyLocalPackage(Session& session, std::string_view path,
                                                   std::string_view temporary_folder);

// Takes: the session's -package. A file named there is opened, and let go
// again, so that a name that does not lead to a readable file stops a run
// before it changes anything. Gives: why it cannot be opened; nothing for
// any other -package.
Status CheckNamedPackageFile(Session& session);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_PACKAGE_SOURCE_H_

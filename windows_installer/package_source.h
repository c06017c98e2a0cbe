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
// settings) and the path for a temporary package. Prints the step's lines.
// Gives: the package, open and checked against the published digest, for
// the extraction to read. A download is the temporary package, which goes
// when the result is destroyed; a named file is only read.
Result<std::unique_ptr<RandomAccessFile>> ObtainPackage(Session& session, std::string_view temporary_path);

// Takes: a local or UNC path, relative ones against the current directory;
// a link there is followed, as for any input file named on purpose. Says in
// one line which file is used, opens it sharing reading and deletion but
// never writing, so nobody can change its bytes while it is open (a rename
// or delete by someone else leaves our handle reading the same bytes), and
// reads it once for the digest. Gives: the file, open, to be unpacked from
// that same handle; it is never written, moved or deleted. Or why it cannot
// be used, the digest mismatch naming both digests.
Result<std::unique_ptr<RandomAccessFile>> OpenLocalPackage(Session& session, std::string_view path);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_PACKAGE_SOURCE_H_

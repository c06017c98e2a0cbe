// Unpacking the server package into the install directory.
#ifndef ORVANTO_WINDOWS_INSTALLER_EXTRACT_H_
#define ORVANTO_WINDOWS_INSTALLER_EXTRACT_H_

#include <functional>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/thread.h"
#include "platform/file_system.h"

namespace orvanto {

// Unpacks the ZIP archive `zip_path` into `dest_dir`, entry by entry in the
// order of its central directory, streaming each file to disk. Prints
// nothing; the first failure ends it and is returned as it came, and what
// was written before it stays.
//
// An entry's target is `dest_dir` made absolute, joined with the entry's name
// and cleaned by Windows path rules. It must be the destination itself or
// lie below it (by exact byte prefix "destination\"), or the extraction
// stops with "压缩包包含非法路径: <name>". The same refusal meets names that
// Windows would not take as plain names below the destination: any colon
// (drive letters such as "C:x", alternate data streams such as "a:b"), a NUL
// byte, an element that ends in a dot or a blank (which Windows strips, so
// "x." would write "x"), and an element that names a device (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, COM¹²³, LPT¹²³, in any case, also
// with an extension, as in "nul.txt").
//
// Directories are created with every missing parent; a file entry gets its
// parent directories, then is created or truncated and written. A file
// whose mode lacks the owner-write bit is created read-only. No entry ever
// becomes a link: one that a Unix maker marked as a symbolic link is written
// as a regular file holding the link's target text.
//
// Decompressing and checking runs on a second thread, a little ahead of the
// writing, through a few MiB of buffer whatever the entries' sizes. Every
// file system change stays on the calling thread, one entry after another
// in directory order, so the failure returned is always the first one in
// that order and nothing of a later entry is made after it. The second
// thread has ended whenever this returns.
Status ExtractArchive(FileSystem& fs, std::string_view zip_path, std::string_view dest_dir);
// The same from an archive already open, such as the package held since it
// was downloaded and checked; it stays open.
Status ExtractArchive(FileSystem& fs, RandomAccessFile& zip, std::string_view dest_dir);

// The same, with the decompressing thread started by `start_thread`. When
// it cannot be started, the calling thread decompresses between its writes,
// with the same outcome.
Status ExtractArchive(FileSystem& fs, std::string_view zip_path, std::string_view dest_dir,
                      const ThreadStarter& start_thread);
Status ExtractArchive(FileSystem& fs, RandomAccessFile& zip, std::string_view dest_dir,
                      const ThreadStarter& start_thread);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_EXTRACT_H_

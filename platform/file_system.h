// The file system as the installer needs it, behind an interface so flows
// run against an in-memory fake in tests. Paths are Windows paths in UTF-8.
#ifndef ORVANTO_PLATFORM_FILE_SYSTEM_H_
#define ORVANTO_PLATFORM_FILE_SYSTEM_H_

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

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<PathKind> Kind(std::string_view path) = 0;
  // Creates the directory and every missing parent.
  virtual Status MakeDirs(std::string_view path) = 0;
  // Entry names, in no particular order; fails for a path that is no directory.
  virtual Result<std::vector<std::string>> ListDir(std::string_view path) = 0;
  virtual Status RemoveFile(std::string_view path) = 0;
  virtual Status RemoveEmptyDir(std::string_view path) = 0;
  // Removes the link itself, whatever it points to.
  virtual Status RemoveLink(std::string_view path) = 0;
};

// Removes `path` with everything below it. Links are removed as links: what
// they point to is never entered. A missing path is no error. Goes on past a
// failure and returns the first one.
Status RemoveAll(FileSystem& fs, std::string_view path);

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_FILE_SYSTEM_H_

// An in-memory file system with links, for tests of flows that write,
// list and delete.
#ifndef ORVANTO_PLATFORM_TESTING_FAKE_FILE_SYSTEM_H_
#define ORVANTO_PLATFORM_TESTING_FAKE_FILE_SYSTEM_H_

#include <map>
#include <set>
#include <string>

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

  bool Exists(std::string_view path) const;
  // Every path that exists, cleaned, in sorted order.
  std::set<std::string> Paths() const;
  // Each removal, in order.
  const std::vector<std::string>& removed() const { return removed_; }

  Result<PathKind> Kind(std::string_view path) override;
  Status MakeDirs(std::string_view path) override;
  Result<std::vector<std::string>> ListDir(std::string_view path) override;
  Status RemoveFile(std::string_view path) override;
  Status RemoveEmptyDir(std::string_view path) override;
  Status RemoveLink(std::string_view path) override;

 private:
  struct Node {
    PathKind kind;
    std::string name;  // as created
    std::string contents;
  };
  static std::string Key(std::string_view path);
  Status Remove(std::string_view path, PathKind expected);

  std::map<std::string, Node> nodes_;
  std::set<std::string> locked_;
  std::vector<std::string> removed_;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_FAKE_FILE_SYSTEM_H_

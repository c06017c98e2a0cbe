// An in-memory tree of entries behind the open-entry seam (tree_removal.h),
// whose handles hold the entry itself as Windows' do: moved, it is still
// the one held; its old name may meanwhile be taken by a link. A hook runs
// before every step a removal takes, so a test can swap at each of them.
#ifndef ORVANTO_PLATFORM_TESTING_FAKE_ENTRIES_H_
#define ORVANTO_PLATFORM_TESTING_FAKE_ENTRIES_H_

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/tree_removal.h"

namespace orvanto {

class FakeEntries : public EntryOpener {
 public:
  struct Node {
    EntryKind kind;
    std::string target;  // a link's, as a path
    std::map<std::u16string, std::shared_ptr<Node>> children;
    Node* parent = nullptr;
    std::u16string name;
    bool locked = false;
  };

  FakeEntries();

  // Paths are "C:\a\b" (case counts here); missing folders are made.
  void AddFile(std::string_view path);
  void AddDir(std::string_view path);
  void AddLink(std::string_view path, std::string_view target);
  // Deleting it fails, as for a file another program holds.
  void Lock(std::string_view path);
  // Gives the entry at `from` the name `to`, as another program may at any
  // time; a handle to it keeps holding it. False when either will not do.
  bool Move(std::string_view from, std::string_view to);

  // Every path there is, as reached from the volumes without entering links.
  std::set<std::string> Paths() const;
  // The entry at `path`, entering links on the way and not at the end; null
  // when missing.
  std::shared_ptr<Node> Find(std::string_view path) const;

  // Runs before each step, given its number from 0. A step is one call
  // through the seam.
  std::function<void(int)> before_step;
  int steps() const { return steps_; }
  // Every entry a handle was opened on, and every entry deleted.
  const std::set<const Node*>& opened() const { return opened_; }
  const std::set<const Node*>& deleted() const { return deleted_; }

  Result<std::unique_ptr<OpenEntry>> Open(std::string_view path, Purpose purpose) override;

 private:
  class Handle;
  void Step();
  // The parent and last name of `path`, making missing folders when `make`.
  std::pair<std::shared_ptr<Node>, std::u16string> Place(std::string_view path, bool make);
  void Put(std::string_view path, std::shared_ptr<Node> node);

  std::shared_ptr<Node> root_;  // holds the volumes, "C:" and the like
  int steps_ = 0;
  std::set<const Node*> opened_;
  std::set<const Node*> deleted_;
  // Every entry ever opened stays alive, so that no entry made later takes
  // the address of one that went.
  std::vector<std::shared_ptr<Node>> kept_;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_FAKE_ENTRIES_H_

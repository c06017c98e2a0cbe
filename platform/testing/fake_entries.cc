/*
 * Models a directory tree as nodes that share ownership of their children and point back at their
 * parent. Put and Move arrange the tree by path; Open finds one node by path, and from then on a
 * Handle works on that node wherever it is moved. Open and the Handle's calls begin with Step, so
 * the test's hook can rearrange the tree just before the call looks at it. A node's parent, its
 * name and its slot in the parent's map must change together, because Delete finds the slot to
 * erase through the other two.
 */
#include "platform/testing/fake_entries.h"

#include <vector>

#include "base/utf8.h"

namespace orvanto {
namespace {

// Empty parts are dropped, so a doubled or trailing backslash changes nothing: "C:\a\" gives "C:"
// and "a", and an empty path gives no parts.
std::vector<std::u16string> Components(std::string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(Utf8ToUtf16(path.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

}  // namespace

class FakeEntries::Handle : public OpenEntry {
 public:
  Handle(FakeEntries& entries, std::shared_ptr<Node> node) : entries_(entries), node_(std::move(node)) {
    // Recorded by address, which stays unique only because kept_ holds the node from here on.
    entries_.opened_.insert(node_.get());
    entries_.kept_.push_back(node_);
  }

  Result<EntryKind> Kind() override {
    entries_.Step();
    return node_->kind;
  }

  Result<std::vector<std::u16string>> List() override {
    entries_.Step();
    if (node_->kind != EntryKind::kDirectory) return Error("目录名称无效。");
    std::vector<std::u16string> names;
    for (const auto& [name, child] : node_->children) names.push_back(name);
    return names;
  }

  Result<std::unique_ptr<OpenEntry>> OpenChild(std::u16string_view name) override {
    entries_.Step();
    if (node_->kind != EntryKind::kDirectory) return Error("目录名称无效。");
    // Looked up in the held directory alone; the entry found is opened as
    // itself, a link included.
    auto it = node_->children.find(std::u16string(name));
    if (it == node_->children.end()) return std::unique_ptr<OpenEntry>();
    return std::unique_ptr<OpenEntry>(std::make_unique<Handle>(entries_, it->second));
  }

  Status Delete() override {
    entries_.Step();
    // The first check that applies decides the error, and nothing has been changed by then.
    if (node_->locked) return Error("另一个程序正在使用此文件，进程无法访问。");
    if (node_->kind == EntryKind::kDirectory && !node_->children.empty()) return Error("目录不是空的。");
    if (node_->parent == nullptr) return Error("系统找不到指定的文件。");  // deleted before
    // Erased by the node's present parent and name, so after a Move the entry goes from its new
    // place, and whatever has taken its old name stays.
    node_->parent->children.erase(node_->name);
    node_->parent = nullptr;
    entries_.deleted_.insert(node_.get());
    return std::nullopt;
  }

 private:
  FakeEntries& entries_;
  const std::shared_ptr<Node> node_;
};

FakeEntries::FakeEntries() : root_(std::make_shared<Node>(Node{EntryKind::kDirectory})) {}

void FakeEntries::Step() {
  // Counted before the hook runs, so inside the hook steps() is already one more than the number
  // it was given.
  const int step = steps_++;
  if (before_step) before_step(step);
}

// An empty path gives the root that holds the volumes. A link as the last part is returned as
// itself, since only the next part would make the loop enter it.
std::shared_ptr<FakeEntries::Node> FakeEntries::Find(std::string_view path) const {
  std::shared_ptr<Node> node = root_;
  const std::vector<std::u16string> parts = Components(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    // As a path reaches it: every link on the way is entered.
    for (int hops = 0; node && node->kind == EntryKind::kLink && hops < 8; ++hops) node = Find(node->target);
    // A link that leads back to itself is still a link after eight hops and ends here as missing.
    if (!node || node->kind != EntryKind::kDirectory) return nullptr;
    auto it = node->children.find(parts[i]);
    if (it == node->children.end()) return nullptr;
    node = it->second;
  }
  return node;
}

// The path needs at least one part, as the last one is taken unchecked. Links are not entered
// here: a link or a file on the way gives a null parent.
std::pair<std::shared_ptr<FakeEntries::Node>, std::u16string> FakeEntries::Place(std::string_view path, bool make) {
  std::vector<std::u16string> parts = Components(path);
  const std::u16string last = parts.back();
  parts.pop_back();
  std::shared_ptr<Node> node = root_;
  for (const std::u16string& part : parts) {
    auto it = node->children.find(part);
    if (it == node->children.end()) {
      if (!make) return {nullptr, last};
      auto made = std::make_shared<Node>(Node{EntryKind::kDirectory});
      made->parent = node.get();
      made->name = part;
      it = node->children.emplace(part, made).first;
    }
    node = it->second;
    if (node->kind != EntryKind::kDirectory) return {nullptr, last};
  }
  return {node, last};
}

// Replaces whatever had the name. What already exists on the way must be directories, since Place
// gives no parent otherwise.
void FakeEntries::Put(std::string_view path, std::shared_ptr<Node> node) {
  auto [parent, name] = Place(path, true);
  node->parent = parent.get();
  node->name = name;
  parent->children[name] = std::move(node);
}

void FakeEntries::AddFile(std::string_view path) { Put(path, std::make_shared<Node>(Node{EntryKind::kFile})); }

void FakeEntries::AddDir(std::string_view path) {
  if (!Find(path)) Put(path, std::make_shared<Node>(Node{EntryKind::kDirectory}));
}

void FakeEntries::AddLink(std::string_view path, std::string_view target) {
  Put(path, std::make_shared<Node>(Node{EntryKind::kLink, std::string(target)}));
}

void FakeEntries::Lock(std::string_view path) {
  if (std::shared_ptr<Node> node = Find(path)) node->locked = true;
}

bool FakeEntries::Move(std::string_view from, std::string_view to) {
  auto [from_parent, from_name] = Place(from, false);
  // Missing folders on the way to the new name are made even when the move is then refused.
  auto [to_parent, to_name] = Place(to, true);
  if (!from_parent || !to_parent || !from_parent->children.count(from_name) || to_parent->children.count(to_name))
    return false;
  std::shared_ptr<Node> node = from_parent->children[from_name];
  from_parent->children.erase(from_name);
  // The node itself is kept, so handles to it, and its children's parent pointers, remain right.
  node->parent = to_parent.get();
  node->name = to_name;
  to_parent->children[to_name] = std::move(node);
  return true;
}

std::set<std::string> FakeEntries::Paths() const {
  std::set<std::string> paths;
  const std::function<void(const Node&, const std::string&)> walk = [&](const Node& node, const std::string& path) {
    for (const auto& [name, child] : node.children) {
      const std::string child_path = path.empty() ? Utf16ToUtf8(name) : path + "\\" + Utf16ToUtf8(name);
      paths.insert(child_path);
      walk(*child, child_path);
    }
  };
  // The walk starts below each volume, so "C:" is not listed itself: a file b in C:\a gives "C:\a"
  // and "C:\a\b".
  for (const auto& [volume, node] : root_->children) walk(*node, Utf16ToUtf8(volume));
  return paths;
}

Result<std::unique_ptr<OpenEntry>> FakeEntries::Open(std::string_view path, Purpose purpose) {
  Step();
  // The folders on the way as a path reaches them, links entered; the
  // entry itself is opened as it is.
  const size_t last = path.rfind('\\');
  std::shared_ptr<Node> node;
  if (last != std::string_view::npos) {
    std::shared_ptr<Node> parent = Find(path.substr(0, last));
    if (parent && parent->kind == EntryKind::kDirectory) {
      auto it = parent->children.find(Utf8ToUtf16(path.substr(last + 1)));
      if (it != parent->children.end()) node = it->second;
    }
  }
  // Something already gone is no failure for a removal, which gets a null entry; any other purpose
  // gets an error.
  if (!node) {
    if (purpose == Purpose::kRemoval) return std::unique_ptr<OpenEntry>();
    return Error("系统找不到指定的文件。");
  }
  if (purpose == Purpose::kEmptying && node->kind == EntryKind::kFile) return Error("目录名称无效。");
  return std::unique_ptr<OpenEntry>(std::make_unique<Handle>(*this, node));
}

}  // namespace orvanto

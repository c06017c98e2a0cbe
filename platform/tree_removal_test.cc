#include "platform/tree_removal.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/utf8.h"
#include "platform/testing/fake_entries.h"

namespace orvanto {
namespace {

using Paths = std::set<std::string>;
using Node = FakeEntries::Node;

// The folder the junction points to holds the names the tree does, so a
// walk that reached into it by any path would find something to remove.
const Paths kVictim = {
    "C:\\victim",         "C:\\victim\\a.txt",         "C:\\victim\\b.txt",     "C:\\victim\\c.txt",
    "C:\\victim\\d1",     "C:\\victim\\d1\\b.txt",     "C:\\victim\\d1\\d2", "C:\\victim\\d1\\d2\\c.txt",
    "C:\\victim\\d2",     "C:\\victim\\d2\\c.txt",     "C:\\victim\\empty",  "C:\\victim\\z.txt",
};

void Arrange(FakeEntries& entries) {
  entries.AddFile("C:\\top\\a.txt");
  entries.AddFile("C:\\top\\d1\\b.txt");
  entries.AddFile("C:\\top\\d1\\d2\\c.txt");
  entries.AddDir("C:\\top\\d1\\d2\\empty");
  entries.AddFile("C:\\top\\z.txt");
  for (const char* file : {"a.txt", "b.txt", "c.txt", "z.txt", "d1\\b.txt", "d1\\d2\\c.txt", "d2\\c.txt"})
    entries.AddFile(std::string("C:\\victim\\") + file);
  entries.AddDir("C:\\victim\\empty");
}

Paths Under(const Paths& paths, const std::string& prefix) {
  Paths under;
  for (const std::string& path : paths)
    if (path == prefix || path.rfind(prefix + "\\", 0) == 0) under.insert(path);
  return under;
}

// Whether the folder holds, at any depth, an entry that was never opened.
bool HoldsUnseen(const FakeEntries& entries, const Node& folder) {
  for (const auto& [name, child] : folder.children)
    if (!entries.opened().count(child.get()) || HoldsUnseen(entries, *child)) return true;
  return false;
}

struct Removal {
  std::string name;
  std::function<Status(EntryOpener&)> run;
  bool keeps_top;  // the directory named stays, emptied
};

const Removal kRemovals[] = {
    {"tree", [](EntryOpener& opener) { return RemoveTreeThroughHandles(opener, "C:\\top"); }, false},
    {"emptying", [](EntryOpener& opener) { return EmptyDirThroughHandles(opener, "C:\\top"); }, true},
};

// Whoever may write in the tree swaps one of its folders for a junction to
// a folder that must survive, between any two steps of a removal: before
// it is opened, after it was opened or listed, while its entries go, after
// it went. The walk never reaches into what the junction points to, and
// removes whatever it opened unless someone put in something it never saw.
TEST(TreeRemovalTest, AFolderSwappedForALinkAtAnyStepIsNeverFollowed) {
  const std::string swapped_folders[] = {"C:\\top", "C:\\top\\d1", "C:\\top\\d1\\d2"};
  for (const Removal& removal : kRemovals) {
    int clean_steps = 0;
    {
      FakeEntries entries;
      Arrange(entries);
      ASSERT_FALSE(removal.run(entries));
      clean_steps = entries.steps();
      Paths left = kVictim;
      if (removal.keeps_top) left.insert("C:\\top");
      EXPECT_EQ(entries.Paths(), left);
    }
    ASSERT_GT(clean_steps, 10);
    int links_met = 0;
    int moved_folders_removed = 0;
    for (const std::string& folder : swapped_folders) {
      const std::string parent = folder.substr(0, folder.rfind('\\'));
      const std::u16string name = Utf8ToUtf16(folder.substr(folder.rfind('\\') + 1));
      // Up to one past the last step: swapped after the removal ended.
      for (int at = 0; at <= clean_steps; ++at) {
        SCOPED_TRACE(removal.name + ", " + folder + " swapped before step " + std::to_string(at));
        FakeEntries entries;
        Arrange(entries);
        std::set<const Node*> victim;
        for (const std::string& path : kVictim) victim.insert(entries.Find(path).get());
        const Node* top = entries.Find("C:\\top").get();
        const Node* planted = nullptr;
        const Node* moved = nullptr;
        const auto swap = [&] {
          std::shared_ptr<Node> folder_parent = entries.Find(parent);
          if (!folder_parent) return;  // removed already, with the folder
          moved = entries.Find(folder).get();
          if (moved && !entries.Move(folder, "C:\\attacker\\moved")) moved = nullptr;
          entries.AddLink(folder, "C:\\victim");
          planted = folder_parent->children.at(name).get();
        };
        entries.before_step = [&](int step) {
          if (step == at) swap();
        };
        const Status status = removal.run(entries);
        if (at == entries.steps()) swap();

        EXPECT_EQ(Under(entries.Paths(), "C:\\victim"), kVictim);
        for (const Node* node : victim) {
          EXPECT_FALSE(entries.opened().count(node));
          EXPECT_FALSE(entries.deleted().count(node));
        }
        // What the walk opened went, unless it is a folder that holds, at
        // any depth, an entry the walk never saw; then the removal says so.
        bool left = false;
        for (const Node* node : entries.opened()) {
          if (entries.deleted().count(node)) continue;
          // Emptying keeps its folder, and refuses a link met in its place.
          if (removal.keeps_top && (node == top || (node == planted && folder == "C:\\top"))) continue;
          ASSERT_EQ(node->kind, EntryKind::kDirectory);
          EXPECT_TRUE(HoldsUnseen(entries, *node));
          left = true;
        }
        if (left) {
          EXPECT_TRUE(status);
        }
        if (planted && entries.opened().count(planted)) ++links_met;
        if (moved && entries.deleted().count(moved)) ++moved_folders_removed;
      }
    }
    // Both sides of the race ran: links met in the walk's way, and folders
    // removed through their handles after they were moved away.
    EXPECT_GT(links_met, 0);
    EXPECT_GT(moved_folders_removed, 0);
  }
}

TEST(TreeRemovalTest, LinksGoAsLinksAndAFailureDoesNotStopTheRest) {
  FakeEntries entries;
  entries.AddFile("C:\\top\\a.txt");
  entries.AddFile("C:\\top\\held\\b.txt");
  entries.AddFile("C:\\top\\z.txt");
  entries.AddLink("C:\\top\\elsewhere", "C:\\victim");
  entries.AddFile("C:\\victim\\keep.txt");
  entries.Lock("C:\\top\\held\\b.txt");
  const Status status = RemoveTreeThroughHandles(entries, "C:\\top");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "remove C:\\top\\held\\b.txt: 另一个程序正在使用此文件，进程无法访问。");
  EXPECT_EQ(entries.Paths(), (Paths{"C:\\top", "C:\\top\\held", "C:\\top\\held\\b.txt", "C:\\victim",
                                    "C:\\victim\\keep.txt"}));

  // A link at the top goes as the link; a missing path is no error.
  entries.AddLink("C:\\link", "C:\\victim");
  EXPECT_FALSE(RemoveTreeThroughHandles(entries, "C:\\link"));
  EXPECT_FALSE(RemoveTreeThroughHandles(entries, "C:\\missing"));
  EXPECT_EQ(Under(entries.Paths(), "C:\\victim"), (Paths{"C:\\victim", "C:\\victim\\keep.txt"}));
  EXPECT_FALSE(entries.Find("C:\\link"));
}

// Emptying goes by the names' code points (U+FF01 before U+1F600, though
// its UTF-16 unit is larger) and stops at the first entry that stays.
TEST(TreeRemovalTest, EmptyingGoesInNameOrderAndStopsAtTheFirstThatStays) {
  FakeEntries entries;
  for (const char* name : {"c.txt", "a\\inner.txt", "\xef\xbc\x81", "\xf0\x9f\x98\x80", "b.txt"})
    entries.AddFile(std::string("C:\\top\\") + name);
  entries.Lock("C:\\top\\c.txt");
  const Status status = EmptyDirThroughHandles(entries, "C:\\top");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "remove C:\\top\\c.txt: 另一个程序正在使用此文件，进程无法访问。");
  EXPECT_EQ(entries.Paths(), (Paths{"C:\\top", "C:\\top\\c.txt", "C:\\top\\\xef\xbc\x81", "C:\\top\\\xf0\x9f\x98\x80"}));

  // Without a hold every entry goes, and the folder stays.
  FakeEntries again;
  for (const char* name : {"\xf0\x9f\x98\x80", "\xef\xbc\x81", "a"}) again.AddFile(std::string("C:\\top\\") + name);
  ASSERT_FALSE(EmptyDirThroughHandles(again, "C:\\top"));
  EXPECT_EQ(again.Paths(), (Paths{"C:\\top"}));
  EXPECT_TRUE(CodePointLess(u"a", u"\uFF01"));
  EXPECT_TRUE(CodePointLess(u"\uFF01", u"\U0001F600"));
  EXPECT_FALSE(CodePointLess(u"\U0001F600", u"\uFF01"));
  EXPECT_TRUE(CodePointLess(u"a", u"ab"));
  EXPECT_FALSE(CodePointLess(u"ab", u"ab"));
}

TEST(TreeRemovalTest, OnlyADirectoryIsEmptied) {
  FakeEntries entries;
  entries.AddFile("C:\\file");
  entries.AddLink("C:\\link", "C:\\victim");
  entries.AddFile("C:\\victim\\keep.txt");
  struct Case {
    std::string path, error;
  } cases[] = {
      {"C:\\file", "open C:\\file: 目录名称无效。"},
      {"C:\\link", "open C:\\link: 这是一个链接，不是目录"},
      {"C:\\missing", "open C:\\missing: 系统找不到指定的文件。"},
  };
  for (const Case& c : cases) {
    const Status status = EmptyDirThroughHandles(entries, c.path);
    ASSERT_TRUE(status) << c.path;
    EXPECT_EQ(status->message(), c.error);
  }
  EXPECT_EQ(entries.Paths(), (Paths{"C:\\file", "C:\\link", "C:\\victim", "C:\\victim\\keep.txt"}));
}

}  // namespace
}  // namespace orvanto

/*
 * Pins down how RemoveAll, WriteWholeFile, RemoveRegularFile and IsAdminOnly behave, and how far
 * FakeFileSystem copies Windows, since the file helpers are tested against that fake. A test
 * typically lays out entries, plants a fault such as Lock or FailSync, runs one operation, then
 * compares the message and the whole set of Paths(), so a stray or lost entry shows up too. A
 * Status holds an error, so ASSERT_FALSE on one means success, while a Result is true when it
 * holds a value. Table tests build a new fake for each row, so no row sees what another left
 * behind.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/fake_file_system.h"

namespace orvanto {
namespace {

TEST(RemoveAllTest, RemovesLinksNeverWhatTheyPointTo) {
  FakeFileSystem fs;
  fs.AddFile("C:\\orvanto\\a.txt");
  fs.AddFile("C:\\orvanto\\sub\\deep\\b.txt");
  // The link sits inside the tree but leads to another volume. Removal has to delete the link
  // entry itself; walking through it would take D:\keep\precious.txt along.
  fs.AddLink("C:\\orvanto\\sub\\outside", "D:\\keep");
  fs.AddFile("D:\\keep\\precious.txt");
  fs.AddLink("C:\\orvanto\\file-link", "D:\\keep\\precious.txt");

  ASSERT_FALSE(RemoveAll(fs, "C:\\orvanto"));
  // Paths() lists directories as well as files, so this also shows that C:\orvanto itself went,
  // not just what was in it.
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{"D:\\keep", "D:\\keep\\precious.txt"}));
  EXPECT_FALSE(RemoveAll(fs, "C:\\orvanto"));  // already gone: no error
}

TEST(RemoveAllTest, GoesOnPastAFailureAndReportsIt) {
  FakeFileSystem fs;
  fs.AddFile("C:\\d\\a");
  fs.AddFile("C:\\d\\b");
  fs.AddFile("C:\\d\\c");
  // The held file lies between the two others by name, so whichever end removal starts from, a
  // sibling still comes after it and must be removed.
  fs.Lock("C:\\d\\b");
  const Status failed = RemoveAll(fs, "C:\\d");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->message().find("C:\\d\\b"), std::string::npos);
  // The directory stays because b is still in it; a and c are gone although b failed.
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{"C:\\d", "C:\\d\\b"}));
}

TEST(WriteWholeFileTest, ReplacesTheFileThroughAPendingOneBesideIt) {
  FakeFileSystem fs;
  fs.AddFile("C:\\orvanto\\config.yaml", "old");
  // The mode decides the read-only state of the finished file: 0444 gives a read-only one, while
  // 0644 below gives a writable one.
  ASSERT_FALSE(WriteWholeFile(fs, "C:\\orvanto\\config.yaml", "new bytes", 0444));
  EXPECT_EQ(fs.Contents("C:\\orvanto\\config.yaml"), "new bytes");
  EXPECT_TRUE(fs.ReadOnly("C:\\orvanto\\config.yaml"));
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{"C:\\orvanto", "C:\\orvanto\\config.yaml"}));
  EXPECT_EQ(fs.open_writers(), 0);
  EXPECT_TRUE(fs.removed().empty());  // moved over, not removed and created
  // On disk before the move: a writer goes with the pending name, so a
  // file synced by one was synced before it took the target's name.
  EXPECT_TRUE(fs.Synced("C:\\orvanto\\config.yaml"));

  // No old file and no bytes to write: the target must still be created and synced, not skipped as
  // having nothing to do.
  ASSERT_FALSE(WriteWholeFile(fs, "C:\\orvanto\\new.txt", "", 0644));
  EXPECT_TRUE(fs.Exists("C:\\orvanto\\new.txt"));
  EXPECT_FALSE(fs.ReadOnly("C:\\orvanto\\new.txt"));
  EXPECT_TRUE(fs.Synced("C:\\orvanto\\new.txt"));
}

TEST(FakeFileSystemTest, OnlyASyncAfterTheLastWritePutsAFileOnDisk) {
  FakeFileSystem fs;
  fs.AddFile("C:\\d\\old", "old");
  // A file placed by AddFile counts as already on disk, so a later false from Synced comes from
  // what a writer did.
  EXPECT_TRUE(fs.Synced("C:\\d\\old"));
  Result<std::unique_ptr<FileWriter>> file = fs.CreateFileWriter("C:\\d\\old", 0644);
  ASSERT_TRUE(file);
  EXPECT_FALSE(fs.Synced("C:\\d\\old"));  // truncated: the old bytes are gone
  ASSERT_FALSE((*file)->Write("a", 1));
  ASSERT_FALSE((*file)->Sync());
  EXPECT_TRUE(fs.Synced("C:\\d\\old"));
  // One byte after the sync is enough to undo it, and Close does not sync by itself. The file was
  // on disk with "a"; once "b" is written and the writer closed it no longer counts as synced.
  ASSERT_FALSE((*file)->Write("b", 1));
  ASSERT_FALSE((*file)->Close());
  EXPECT_FALSE(fs.Synced("C:\\d\\old"));
  EXPECT_TRUE((*file)->Sync());  // closed
}

TEST(WriteWholeFileTest, AFailureLeavesTheOldFileAndNoPendingOne) {
  const std::string target = "C:\\orvanto\\config.yaml";
  // Must match the name WriteWholeFile builds, here C:\orvanto\config.yaml.orvanto-new, because
  // three of the rows plant their fault on that name.
  const std::string pending = target + ".orvanto-new";
  // Each row breaks a later step than the one before: write, sync, close, then the rename over the
  // target. The error has to name the step and the path it failed on.
  struct Case {
    std::string name;
    std::function<void(FakeFileSystem&)> break_it;
    std::string error;
  } cases[] = {
      {"disk full", [&](FakeFileSystem& fs) { fs.FailWritesAfter(pending, 3); },
       "write " + pending + ": 磁盘空间不足。"},
      {"sync fails", [&](FakeFileSystem& fs) { fs.FailSync(pending); },
       "sync " + pending + ": 由于 I/O 设备错误，无法运行此项请求。"},
      {"close fails", [&](FakeFileSystem& fs) { fs.FailClose(pending); }, "close " + pending + ": 磁盘空间不足。"},
      {"target held", [&](FakeFileSystem& fs) { fs.Lock(target); },
       "rename " + pending + " " + target + ": 拒绝访问。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    fs.AddFile(target, "old");
    // Planted before the call, when the pending file does not exist yet; the fake keeps such
    // faults by path.
    c.break_it(fs);
    const Status failed = WriteWholeFile(fs, target, "new bytes", 0644);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), c.error);
    // The target is touched only by the final move, so a failure in any earlier step, or in the
    // move itself, leaves the old bytes whole.
    EXPECT_EQ(fs.Contents(target), "old");
    EXPECT_EQ(fs.Paths(), (std::set<std::string>{"C:\\orvanto", target}));
    // The writer must be let go on each failure path, even where Close is the call that failed.
    EXPECT_EQ(fs.open_writers(), 0);
  }
}

TEST(WriteWholeFileTest, APendingNameItDidNotCreateIsLeftAlone) {
  FakeFileSystem fs;
  fs.AddFile("C:\\orvanto\\config.yaml", "old");
  // A directory holding the pending name makes the open fail, so the call has created nothing and
  // has nothing of its own to clean up.
  fs.AddDir("C:\\orvanto\\config.yaml.orvanto-new");
  const Status failed = WriteWholeFile(fs, "C:\\orvanto\\config.yaml", "new", 0644);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "open C:\\orvanto\\config.yaml.orvanto-new: 拒绝访问。");
  EXPECT_EQ(fs.Contents("C:\\orvanto\\config.yaml"), "old");
  EXPECT_TRUE(fs.Exists("C:\\orvanto\\config.yaml.orvanto-new"));
}

TEST(FakeFileSystemTest, MovesAFileOverAnotherOnlyWhereWindowsWould) {
  struct Case {
    std::string name;
    std::string from, to;
    std::string error;  // empty: moved
  } cases[] = {
      {"over a file", "C:\\d\\new", "C:\\d\\old", ""},
      {"to a fresh name", "C:\\d\\new", "C:\\d\\fresh", ""},
      {"over a read-only file", "C:\\d\\new", "C:\\d\\ro", "rename C:\\d\\new C:\\d\\ro: 拒绝访问。"},
      {"over a directory", "C:\\d\\new", "C:\\d\\sub", "rename C:\\d\\new C:\\d\\sub: 拒绝访问。"},
      {"a missing file", "C:\\d\\none", "C:\\d\\old", "rename C:\\d\\none C:\\d\\old: 系统找不到指定的文件。"},
      {"into a missing folder", "C:\\d\\new", "C:\\e\\x",
       "rename C:\\d\\new C:\\e\\x: 系统找不到指定的路径。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    fs.AddFile("C:\\d\\new", "new");
    fs.AddFile("C:\\d\\old", "old");
    fs.AddDir("C:\\d\\sub");
    // Mode 0444 makes this file read-only. The returned writer is a temporary that ends with this
    // statement, so the refusal tested below comes from the read-only state and not from an open
    // writer.
    ASSERT_TRUE(fs.CreateFileWriter("C:\\d\\ro", 0444));
    const Status moved = fs.MoveFileOver(c.from, c.to);
    if (c.error.empty()) {
      ASSERT_FALSE(moved) << moved->message();
      EXPECT_FALSE(fs.Exists(c.from));
      EXPECT_EQ(fs.Contents(c.to), "new");
    } else {
      ASSERT_TRUE(moved);
      EXPECT_EQ(moved->message(), c.error);
      // A refused move must cost neither file. In the "a missing file" row, for example, the
      // destination old must survive although there was nothing to put in its place.
      EXPECT_EQ(fs.Contents("C:\\d\\new"), "new");
      EXPECT_EQ(fs.Contents("C:\\d\\old"), "old");
    }
  }
}

// A rename takes the entry with all below it, a link as a link, and only
// where Windows would: never over an entry, never to another volume, never
// while something inside is held.
TEST(FakeFileSystemTest, RenamesAnEntryOnlyWhereWindowsWould) {
  using Paths = std::set<std::string>;
  // Shared by the table and the checks after it. The link leads to a folder with a file in it, so
  // a rename that followed the link would show up as a change under D:\data.
  const auto arrange = [](FakeFileSystem& fs) {
    fs.AddFile("C:\\orvanto\\a.txt", "a");
    fs.AddFile("C:\\orvanto\\sub\\b.txt", "b");
    fs.AddLink("C:\\link", "D:\\data");
    fs.AddFile("D:\\data\\keep.txt");
    fs.AddFile("C:\\taken");
  };
  // The exact listing after any refused rename: nothing half moved and no destination folder left
  // behind.
  const Paths untouched = {"C:\\orvanto", "C:\\orvanto\\a.txt", "C:\\orvanto\\sub", "C:\\orvanto\\sub\\b.txt",
                           "C:\\link", "C:\\taken", "D:\\data", "D:\\data\\keep.txt"};
  struct Case {
    std::string name;
    std::string from, to;
    // Extra setup for one row, run after arrange; nullptr means none. An empty std::function
    // throws when called, so it is tested first.
    std::function<void(FakeFileSystem&)> also;
    std::string error;  // empty: renamed
    Paths after;
  } cases[] = {
      {"a directory with all inside", "C:\\orvanto", "C:\\orvanto.old", nullptr, "",
       {"C:\\orvanto.old", "C:\\orvanto.old\\a.txt", "C:\\orvanto.old\\sub", "C:\\orvanto.old\\sub\\b.txt",
        "C:\\link", "C:\\taken", "D:\\data", "D:\\data\\keep.txt"}},
      {"a link as the link", "C:\\link", "C:\\orvanto\\link", nullptr, "",
       {"C:\\orvanto", "C:\\orvanto\\a.txt", "C:\\orvanto\\link", "C:\\orvanto\\sub", "C:\\orvanto\\sub\\b.txt",
        "C:\\taken", "D:\\data", "D:\\data\\keep.txt"}},
      {"over a file", "C:\\orvanto\\a.txt", "C:\\taken", nullptr,
       "rename C:\\orvanto\\a.txt C:\\taken: 当文件已存在时，无法创建该文件。", untouched},
      {"over a directory", "C:\\taken", "C:\\orvanto", nullptr,
       "rename C:\\taken C:\\orvanto: 当文件已存在时，无法创建该文件。", untouched},
      {"missing", "C:\\none", "C:\\other", nullptr, "rename C:\\none C:\\other: 系统找不到指定的文件。", untouched},
      {"to a missing folder", "C:\\taken", "C:\\none\\taken", nullptr,
       "rename C:\\taken C:\\none\\taken: 系统找不到指定的路径。", untouched},
      {"to another volume", "C:\\orvanto", "D:\\orvanto", nullptr,
       "rename C:\\orvanto D:\\orvanto: 系统无法将文件移到不同的磁盘驱动器。", untouched},
      {"into itself", "C:\\orvanto", "C:\\orvanto\\sub\\x", nullptr,
       "rename C:\\orvanto C:\\orvanto\\sub\\x: 拒绝访问。", untouched},
      {"with a file held inside", "C:\\orvanto", "C:\\orvanto.old",
       [](FakeFileSystem& fs) { fs.Lock("C:\\orvanto\\sub\\b.txt"); },
       "rename C:\\orvanto C:\\orvanto.old: 拒绝访问。", untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    arrange(fs);
    fs.SetDirectorySecurity("C:\\orvanto\\sub", AdminOnlySecurity());
    if (c.also) c.also(fs);
    const Status status = fs.Rename(c.from, c.to);
    if (c.error.empty()) {
      EXPECT_FALSE(status) << status->message();
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), c.error);
    }
    EXPECT_EQ(fs.Paths(), c.after);
  }
  // What is moved keeps its bytes and its security.
  FakeFileSystem fs;
  // Paths() shows names only, so bytes, security and link kind are checked here on a fresh layout.
  arrange(fs);
  fs.SetDirectorySecurity("C:\\orvanto\\sub", AdminOnlySecurity());
  ASSERT_FALSE(fs.Rename("C:\\orvanto", "C:\\orvanto.old"));
  EXPECT_EQ(fs.Contents("C:\\orvanto.old\\sub\\b.txt"), "b");
  EXPECT_EQ(fs.ReadDirectorySecurity("C:\\orvanto.old\\sub").value(), AdminOnlySecurity());
  EXPECT_EQ(fs.Kind("C:\\link").value(), PathKind::kLink);
}

TEST(FakeFileSystemTest, EmptiesInNameOrderAndStopsAtTheFirstEntryThatStays) {
  FakeFileSystem fs;
  // Added out of name order on purpose. Emptying goes a with its contents, then b, then stops at
  // the held c, so d is not reached. RemoveAll differs: it goes on past a failure.
  for (const char* name : {"c", "a\\x", "a\\y", "b", "d"}) fs.AddFile(std::string("C:\\d\\") + name);
  fs.Lock("C:\\d\\c");
  const Status failed = fs.EmptyDir("C:\\d");
  ASSERT_TRUE(failed);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(failed->message().rfind("remove C:\\d\\c: ", 0), 0u) << failed->message();
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{"C:\\d", "C:\\d\\c", "C:\\d\\d"}));

  fs.AddFile("C:\\file");
  EXPECT_TRUE(fs.EmptyDir("C:\\file"));
  // A missing directory is an error here, whereas RemoveAll treats a missing path as done.
  EXPECT_TRUE(fs.EmptyDir("C:\\missing"));
  fs.AddDir("C:\\empty");
  EXPECT_FALSE(fs.EmptyDir("C:\\empty"));
  EXPECT_TRUE(fs.Exists("C:\\empty"));
}

// Who else could reach in decides, never how much the administrators may do.
TEST(DirectorySecurityTest, OnlyAdministratorsAndSystemMayOwnOrHaveEntries) {
  using Type = AccessEntry::Type;
  const std::string users = "S-1-5-32-545";
  const std::string authenticated_users = "S-1-5-11";
  const std::string someone = "S-1-5-21-1004336348-1177238915-682003330-1001";
  struct Case {
    std::string name;
    // Applied to a fresh AdminOnlySecurity(), so a row's verdict rests on that one change alone.
    std::function<void(DirectorySecurity&)> change;  // to AdminOnlySecurity()
    bool admin_only;
  } cases[] = {
      {"as made", [](DirectorySecurity&) {}, true},
      {"owned by SYSTEM", [](DirectorySecurity& s) { s.owner = kSystemSid; }, true},
      {"administrators with less than full control",
       [](DirectorySecurity& s) { s.entries[1].rights = 0x1200a9; }, true},
      {"no entries at all: only the owner may change that", [](DirectorySecurity& s) { s.entries.clear(); }, true},
      {"owned by a user", [&](DirectorySecurity& s) { s.owner = someone; }, false},
      {"owned by Users", [&](DirectorySecurity& s) { s.owner = users; }, false},
      {"entries the parent may add to", [](DirectorySecurity& s) { s.protected_entries = false; }, false},
      {"no list of entries: everyone may do everything", [](DirectorySecurity& s) { s.has_entries = false; }, false},
      {"Users may read",
       [&](DirectorySecurity& s) { s.entries.push_back({Type::kAllow, users, 0x1200a9, kObjectInherit}); }, false},
      {"a user may create files inside, only below",
       [&](DirectorySecurity& s) {
         // An inherit-only entry gives no access to the directory itself, only to what is made
         // inside it. It still counts as someone else reaching in.
         s.entries.push_back({Type::kAllow, someone, 0x2, kObjectInherit | kContainerInherit | kInheritOnly});
       },
       false},
      {"CREATOR OWNER",
       [](DirectorySecurity& s) { s.entries.push_back({Type::kAllow, "S-1-3-0", 0x10000000, kInheritOnly}); }, false},
      {"a denying entry for someone else",
       [&](DirectorySecurity& s) {
         // Put first because Windows expects denying entries ahead of allowing ones. It only takes
         // rights away, yet it names another party, and that alone makes the answer false.
         s.entries.insert(s.entries.begin(), {Type::kDeny, authenticated_users, kFullControl});
       },
       false},
      {"a denying entry for the administrators",
       [](DirectorySecurity& s) { s.entries[1].type = Type::kDeny; }, false},
      {"an entry of another kind", [](DirectorySecurity& s) { s.entries.push_back({Type::kOther}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two rows change entries[1], so the order of the entries AdminOnlySecurity() returns matters
    // to what they test.
    DirectorySecurity security = AdminOnlySecurity();
    c.change(security);
    EXPECT_EQ(IsAdminOnly(security), c.admin_only);
  }
  // What an ordinary folder gets from its volume root must fail the check, or the tests below
  // could not tell the two kinds of directory apart.
  EXPECT_FALSE(IsAdminOnly(FakeFileSystem::VolumeRootHandsDown()));
}

TEST(FakeFileSystemTest, OnlyADirectoryMadeAdminOnlyIsSo) {
  FakeFileSystem fs;
  // C:\data does not exist yet, so this call makes both levels, but only the last one gets the
  // restricted security.
  ASSERT_FALSE(fs.MakeAdminOnlyDirectory("C:\\data\\orvanto"));
  EXPECT_EQ(fs.ReadDirectorySecurity("C:\\data\\orvanto").value(), AdminOnlySecurity());
  // Its parent was made as any folder is.
  EXPECT_EQ(fs.ReadDirectorySecurity("C:\\data").value(), FakeFileSystem::VolumeRootHandsDown());
  // An existing directory is refused even when its security already matches, unlike MakeDir, which
  // accepts one. Success therefore means this call made the directory.
  const Status again = fs.MakeAdminOnlyDirectory("C:\\data\\orvanto");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message(), "mkdir C:\\data\\orvanto: 文件已存在");

  // Removed and made again by MakeDir, it is an ordinary folder.
  ASSERT_FALSE(fs.RemoveEmptyDir("C:\\data\\orvanto"));
  // Security belongs to the directory and not to its path: once removed, nothing of it carries
  // over to a new one of the same name.
  ASSERT_FALSE(fs.MakeDir("C:\\data\\orvanto"));
  EXPECT_EQ(fs.ReadDirectorySecurity("C:\\data\\orvanto").value(), FakeFileSystem::VolumeRootHandsDown());
}

TEST(FakeFileSystemTest, MakesOneDirectoryAndNeverThroughALink) {
  struct Case {
    std::string path;
    std::string error;  // empty: made or already there
  } cases[] = {
      {"C:\\d\\new", ""},
      {"C:\\d\\dir", ""},
      {"C:\\d\\file", "mkdir C:\\d\\file: 文件已存在"},
      {"C:\\d\\link", "mkdir C:\\d\\link: 这是一个链接，不会经由它写入"},
      {"C:\\d\\missing\\new", "mkdir C:\\d\\missing\\new: 系统找不到指定的路径。"},
      {"C:\\d\\link\\new", "mkdir C:\\d\\link\\new: 系统找不到指定的路径。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeFileSystem fs;
    fs.AddFile("C:\\d\\file");
    fs.AddDir("C:\\d\\dir");
    // The link leads to a real directory, so the refusals come from the link itself and not from a
    // dangling target. Even C:\d\link\new, whose parent would resolve, is reported as a path not
    // found.
    fs.AddLink("C:\\d\\link", "C:\\d\\dir");
    const Status made = fs.MakeDir(c.path);
    EXPECT_EQ(made ? made->message() : "", c.error);
    if (c.error.empty()) {
      EXPECT_EQ(fs.Kind(c.path).value(), PathKind::kDirectory);
    }
  }
}

TEST(RemoveRegularFileTest, RemovesOnlyAFile) {
  struct Case {
    std::string path;
    std::string error;  // empty: no error
  } cases[] = {
      {"C:\\d\\file", ""},
      {"C:\\d\\missing", ""},
      {"C:\\d\\dir", "remove C:\\d\\dir: 这是一个目录，不是文件"},
      {"C:\\d\\link", "remove C:\\d\\link: 这是一个链接，不是文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeFileSystem fs;
    fs.AddFile("C:\\d\\file");
    fs.AddFile("C:\\d\\dir\\inside");
    // Its target is a regular file that could be removed by its own name, so the refusal shows
    // that the link is judged and not what it leads to.
    fs.AddLink("C:\\d\\link", "C:\\d\\file");
    const Status removed = RemoveRegularFile(fs, c.path);
    EXPECT_EQ(removed ? removed->message() : "", c.error);
    // An expected error means the entry must still be there, and no error means the path is
    // absent: file was removed, missing never existed, dir and link remain.
    EXPECT_EQ(fs.Exists(c.path), !c.error.empty());
  }
}

TEST(FakeFileSystemTest, FreeSpaceIsPerVolume) {
  FakeFileSystem fs;
  fs.SetFreeSpace("D:\\Temp", 12345);
  // Neither letter case nor whether the path exists matters; only the volume does, so the figure
  // set through D:\Temp comes back.
  EXPECT_EQ(fs.FreeSpace("d:\\not\\yet\\made").value(), 12345u);
  EXPECT_GT(fs.FreeSpace("C:\\").value(), 1000000000u);
  fs.SetCurrentDir("D:\\work");
  // A relative path is taken from the current directory, now on D:, and so gets 12345 and not the
  // large default that C: reports.
  EXPECT_EQ(fs.FreeSpace("relative").value(), 12345u);
}

}  // namespace
}  // namespace orvanto

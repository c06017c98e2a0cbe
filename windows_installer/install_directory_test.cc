/*
 * Checks PrepareInstallDirectory against a fake file system and console, so no real directory is
 * touched. Each test builds a FakeRun, arranges what stands at the install path, sets the options
 * and typed input, makes the call, and then inspects the returned Status and what became of the
 * paths. Several also compare the console output and the order of removals exactly, so a change of
 * wording, colour or removal order in the code under test shows up here.
 */
#include "windows_installer/install_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using Calls = std::vector<std::string>;
using Paths = std::set<std::string>;

// The expected texts below spell this path out again, so changing it means changing them as well.
constexpr char kDir[] = "C:\\orvanto";
// Compared byte for byte with what Confirm prints, colour escapes included: 93 switches to bright
// yellow and 0 resets.
const std::string kWarning =
    "\n\033[93m警告: 安装目录 C:\\orvanto 已存在且不为空\033[0m\n\033[93m继续安装将清空现有数据！\033[0m\n";
// Has no line end, and typed input is not echoed into the captured output, so a rejected answer
// shows as kPrompt directly followed by kInvalid.
const std::string kPrompt = "\n是否继续安装？(y: 继续, n: 取消): ";
const std::string kInvalid = "\033[91m无效的选项，请重试\033[0m\n";
const std::string kForce = "\n\033[93m--force 已启用，正在清空安装目录 C:\\orvanto\033[0m\n";

// The names are added out of order and one sits in a subfolder, so the removal lists show the
// order the code chose and not the order of creation. The directory keeps the security it gets by
// default, which is not administrators-only, until Trust is called.
void Fill(FakeFileSystem& files) {
  files.AddFile("C:\\orvanto\\b.txt");
  files.AddFile("C:\\orvanto\\a\\inner.txt");
  files.AddFile("C:\\orvanto\\c.txt");
}

void Trust(FakeFileSystem& files) { files.SetDirectorySecurity(kDir, AdminOnlySecurity()); }

// A failed read counts as false too, so a false result also fits a directory that no longer
// exists.
bool MadeAdminOnly(FakeFileSystem& files, std::string_view dir = kDir) {
  Result<DirectorySecurity> security = files.ReadDirectorySecurity(dir);
  return security && *security == AdminOnlySecurity();
}

TEST(InstallDirectoryTest, AbsentIsMadeAdminOnlyThenKeptSilently) {
  FakeRun run;
  ASSERT_FALSE(PrepareInstallDirectory(run.session, "C:\\data\\orvanto"));
  EXPECT_TRUE(MadeAdminOnly(run.files, "C:\\data\\orvanto"));
  // The parent as any folder is made.
  EXPECT_EQ(run.files.ReadDirectorySecurity("C:\\data").value(), FakeFileSystem::VolumeRootHandsDown());
  // The second call finds the directory empty and administrators-only. It must neither remove
  // anything nor print, which shows that a prepared directory can be prepared again.
  ASSERT_FALSE(PrepareInstallDirectory(run.session, "C:\\data\\orvanto"));
  EXPECT_TRUE(run.files.removed().empty());
  EXPECT_EQ(run.console.out(), "");
}

// Built as SetAsideDirectory does it: the directory, the fake's process id 4242 and attempt 1.
const std::string kAside = "C:\\orvanto.removing-4242-1";

// What is found at the path, what the administrator says, and what is left:
// a directory of the administrators' own is emptied and kept; any other is
// set aside under a name of this run's own, made anew administrators-only,
// and the set-aside tree removed; a link is asked about like a directory
// with files, then removed as the link.
TEST(InstallDirectoryTest, OnlyAnAdministratorsOnlyDirectoryIsKept) {
  // RemoveTree works from the last name to the first and ends with the root, the reverse of the
  // name order EmptyDir keeps. Paths under kAside, not kDir, prove that the rename came before any
  // removal.
  const Calls aside_removed = {kAside + "\\c.txt", kAside + "\\b.txt", kAside + "\\a\\inner.txt", kAside + "\\a",
                               kAside};
  // The target is administrators-only and holds a file, so a link judged by its target would pass
  // the trust check and have that target emptied. The link branch has to be taken before the
  // listing and the trust check.
  const auto junction = [](FakeFileSystem& fs) {
    fs.AddFile("D:\\data\\keep.txt");
    fs.SetDirectorySecurity("D:\\data", AdminOnlySecurity());
    fs.AddLink(kDir, "D:\\data");
  };
  struct Case {
    std::string name;
    std::function<void(FakeFileSystem&)> arrange;
    bool force = false;
    std::string input;
    std::string out;
    // The full list in order. An empty one means that nothing at all may be removed.
    Calls removed;
    std::string error;  // empty: ready, administrators-only, empty
  } cases[] = {
      {"ours and empty", [](FakeFileSystem& fs) { fs.AddDir(kDir); Trust(fs); }, false, "", "", {}},
      {"ours with files, emptied after a yes", [](FakeFileSystem& fs) { Fill(fs); Trust(fs); }, false, "y\n",
       kWarning + kPrompt, {"C:\\orvanto\\a\\inner.txt", "C:\\orvanto\\a", "C:\\orvanto\\b.txt", "C:\\orvanto\\c.txt"}},
      {"ours with files, emptied with -force", [](FakeFileSystem& fs) { Fill(fs); Trust(fs); }, true, "", kForce,
       {"C:\\orvanto\\a\\inner.txt", "C:\\orvanto\\a", "C:\\orvanto\\b.txt", "C:\\orvanto\\c.txt"}},
      {"as the volume root hands down and empty: set aside and made anew without a word",
       [](FakeFileSystem& fs) { fs.AddDir(kDir); }, false, "", "", {kAside}},
      {"as the volume root hands down, with files: set aside after a yes", Fill, false, "y\n", kWarning + kPrompt,
       aside_removed},
      {"as the volume root hands down, with files: set aside with -force", Fill, true, "", kForce, aside_removed},
      {"as the volume root hands down, with files: a no keeps it all", Fill, false, "n\n", kWarning + kPrompt, {},
       "用户取消安装"},
      {"owned by a user, entries as ours",
       [](FakeFileSystem& fs) {
         fs.AddDir(kDir);
         // Only the owner differs from AdminOnlySecurity, so this case fails if trust is judged by
         // the entries alone. The directory is empty, so it is replaced without a question.
         DirectorySecurity theirs = AdminOnlySecurity();
         theirs.owner = "S-1-5-21-1004336348-1177238915-682003330-1001";
         fs.SetDirectorySecurity(kDir, theirs);
       },
       false, "", "", {kAside}},
      {"a junction to a folder with files: the link alone goes after a yes", junction, false, "y\n",
       kWarning + kPrompt, {"C:\\orvanto"}},
      {"a junction: the link alone goes with -force", junction, true, "", kForce, {"C:\\orvanto"}},
      {"a junction: a no keeps it", junction, false, "n\n", kWarning + kPrompt, {}, "用户取消安装"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun run;
    c.arrange(run.files);
    const Paths outside = {"D:\\data", "D:\\data\\keep.txt"};
    // Both facts are read before the call, because a successful run replaces the link with a plain
    // directory.
    const bool had_outside = run.files.Exists("D:\\data");
    const bool link = run.files.Kind(kDir).value() == PathKind::kLink;
    run.session.options.force = c.force;
    run.console.FeedInput(c.input);
    const Status status = PrepareInstallDirectory(run.session, kDir);
    EXPECT_EQ(run.console.out(), c.out);
    EXPECT_EQ(run.files.removed(), c.removed);
    // Holds for every case: either nothing was set aside, or the set-aside tree was removed in
    // full.
    EXPECT_FALSE(run.files.Exists(kAside));
    if (c.error.empty()) {
      ASSERT_FALSE(status) << status->message();
      // For a junction this shows that a real directory now stands where the link was.
      EXPECT_EQ(run.files.Kind(kDir).value(), PathKind::kDirectory);
      EXPECT_TRUE(run.files.ListDir(kDir).value().empty());
      EXPECT_TRUE(MadeAdminOnly(run.files));
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), c.error);
      EXPECT_FALSE(MadeAdminOnly(run.files));
      if (link) {
        EXPECT_EQ(run.files.Kind(kDir).value(), PathKind::kLink);
      }
    }
    if (had_outside) {
      Paths left;
      // Keeps only the paths on the second volume. Comparing them as a whole set shows that
      // nothing behind the junction was removed or added.
      for (const std::string& path : run.files.Paths())
        if (path.rfind("D:\\", 0) == 0) left.insert(path);
      EXPECT_EQ(left, outside);
    }
  }
}

// The name set aside is this run's own: names taken by an earlier run or
// by anyone else are passed over and left as they are. A set-aside tree
// that will not go fails the preparation; it is put back where it was when
// it can be (the end-to-end tests show that under Wine), and here, held
// open, it cannot, which a debug line says.
TEST(InstallDirectoryTest, TheSetAsideNameIsOursAndWhatWillNotGoFailsIt) {
  FakeRun run(true);
  Fill(run.files);
  // Attempts 1 and 2 are taken, one by a directory and one by a file, so the rename must move on
  // to attempt 3.
  run.files.AddDir("C:\\orvanto.removing-4242-1");
  run.files.AddFile("C:\\orvanto.removing-4242-2");
  // Opened by a program once it was moved.
  run.files.Lock("C:\\orvanto.removing-4242-3\\b.txt");
  run.session.options.force = true;
  const Status status = PrepareInstallDirectory(run.session, kDir);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(),
            "无法清理目录 C:\\orvanto，请确保没有程序正在运行: remove C:\\orvanto.removing-4242-3\\b.txt: "
            "另一个程序正在使用此文件，进程无法访问。");
  // Debug lines carry a time, which is masked so that the comparison does not depend on the clock.
  EXPECT_EQ(MaskDebugTimes(run.console.out()),
            kForce + DebugLine("无法移回安装目录 C:\\orvanto: rename C:\\orvanto.removing-4242-3 C:\\orvanto: 拒绝访问。"));
  // RemoveTree carries on past the locked file: a and c.txt are gone, and only b.txt and the
  // folder around it stay. C:\orvanto is missing from the set because the move back failed and
  // nothing was made in its place.
  EXPECT_EQ(run.files.Paths(), (Paths{"C:\\orvanto.removing-4242-1", "C:\\orvanto.removing-4242-2",
                                      "C:\\orvanto.removing-4242-3", "C:\\orvanto.removing-4242-3\\b.txt"}));
  EXPECT_FALSE(MadeAdminOnly(run.files));
  // The prefix ends in a backslash, so neither the two taken names nor the root of the set-aside
  // tree may appear among the removals.
  for (const std::string& removed : run.files.removed())
    EXPECT_EQ(removed.rfind("C:\\orvanto.removing-4242-3\\", 0), 0u) << removed;
}

// An answer is trimmed and its case ignored, but it must then be exactly y or n: " Y " agrees,
// while "yes", "no" and an empty line are asked again. "maybe" has no line end and is still read
// as an answer; the next read then fails with EOF.
TEST(InstallDirectoryTest, AnswersUntilYesOrNo) {
  struct Case {
    std::string input;
    std::string out;
    std::string error;  // empty: emptied
  } cases[] = {
      {"yes\n Y \n", kWarning + kPrompt + kInvalid + kPrompt, ""},
      {"\nno\nN\n", kWarning + kPrompt + kInvalid + kPrompt + kInvalid + kPrompt, "用户取消安装"},
      {"maybe", kWarning + kPrompt + kInvalid + kPrompt, "EOF"},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.files.AddFile("C:\\orvanto\\b.txt");
    run.files.AddFile("C:\\orvanto\\a\\inner.txt");
    // With trust the directory is emptied in place, so the expected removals carry its own path
    // and not a set-aside name.
    Trust(run.files);
    run.console.FeedInput(c.input);
    const Status status = PrepareInstallDirectory(run.session, kDir);
    EXPECT_EQ(run.console.out(), c.out);
    if (c.error.empty()) {
      EXPECT_FALSE(status);
      EXPECT_EQ(run.files.Paths(), (Paths{"C:\\orvanto"}));
      // Entries go in name order, each with everything inside it.
      EXPECT_EQ(run.files.removed(), (Calls{"C:\\orvanto\\a\\inner.txt", "C:\\orvanto\\a", "C:\\orvanto\\b.txt"}));
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), c.error);
      EXPECT_TRUE(run.files.Exists("C:\\orvanto\\b.txt"));
    }
  }
}

// Unattended, nothing that holds files, and no link, is given up without
// -force, whoever's it is.
TEST(InstallDirectoryTest, UnattendedEmptiesOnlyWithForce) {
  struct Case {
    std::string name;
    std::function<void(FakeFileSystem&)> arrange;
  } cases[] = {
      {"ours", [](FakeFileSystem& fs) { Fill(fs); Trust(fs); }},
      {"another's", Fill},
      {"a junction", [](FakeFileSystem& fs) { fs.AddFile("D:\\data\\keep.txt"); fs.AddLink(kDir, "D:\\data"); }},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(c.name + (force ? " with -force" : ""));
      // The second argument makes the run unattended, so Confirm cannot ask.
      FakeRun run(false, true);
      c.arrange(run.files);
      run.session.options.force = force;
      const Status status = PrepareInstallDirectory(run.session, kDir);
      if (force) {
        EXPECT_FALSE(status);
        // Confirm looks at force before it looks at unattended, so the notice is the same as in an
        // attended run.
        EXPECT_EQ(run.console.out(), kForce);
        EXPECT_TRUE(run.files.ListDir(kDir).value().empty());
        // Only the junction case creates D:\data, so the second half covers the other two.
        EXPECT_TRUE(run.files.Exists("D:\\data\\keep.txt") || !run.files.Exists("D:\\data"));
        continue;
      }
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), "安装目录 C:\\orvanto 已存在且不为空，无人值守安装只在指定 --force/-f 时清空它");
      // The refusal travels in the Status alone; no warning or prompt is printed for a question
      // nobody can answer.
      EXPECT_EQ(run.console.out(), "");
      EXPECT_TRUE(run.files.removed().empty());
    }
  }
}

// Each failure names the directory; nothing is made over what could not be
// removed.
TEST(InstallDirectoryTest, FailuresNameTheDirectory) {
  const std::string cleanup = "无法清理目录 C:\\orvanto，请确保没有程序正在运行: ";
  struct Case {
    std::string name;
    std::function<void(FakeFileSystem&)> arrange;
    std::string error;
    Paths left;
    // False where PrepareInstallDirectory passes on the file system's error unchanged, as for a
    // failed first creation or listing. The other failures are wrapped with %w, which keeps the
    // original as cause().
    bool wrapped = true;  // the cause is kept
  } cases[] = {
      {"missing, and cannot be made: the creation's own error",
       [](FakeFileSystem& fs) { fs.FailMakeDir(kDir); }, "mkdir C:\\orvanto: 拒绝访问。", {}, false},
      {"a file in use in one of ours",
       [](FakeFileSystem& fs) { Fill(fs); Trust(fs); fs.Lock("C:\\orvanto\\b.txt"); },
       cleanup + "remove C:\\orvanto\\b.txt: 另一个程序正在使用此文件，进程无法访问。",
       // "a" went first, "c" was never tried.
       {"C:\\orvanto", "C:\\orvanto\\b.txt", "C:\\orvanto\\c.txt"}},
      {"a file in use in another's",
       [](FakeFileSystem& fs) { Fill(fs); fs.Lock("C:\\orvanto\\b.txt"); },
       cleanup + "remove C:\\orvanto\\b.txt: 另一个程序正在使用此文件，进程无法访问。",
       {"C:\\orvanto", "C:\\orvanto\\b.txt", "C:\\orvanto\\c.txt"}},
      {"another's, empty, held", [](FakeFileSystem& fs) { fs.AddDir(kDir); fs.Lock(kDir); },
       cleanup + "remove C:\\orvanto: 另一个程序正在使用此文件，进程无法访问。", {"C:\\orvanto"}},
      {"a link, held",
       [](FakeFileSystem& fs) { fs.AddDir("D:\\data"); fs.AddLink(kDir, "D:\\data"); fs.Lock(kDir); },
       cleanup + "remove C:\\orvanto: 另一个程序正在使用此文件，进程无法访问。", {"C:\\orvanto", "D:\\data"}},
      {"another's, removed but not made again",
       [](FakeFileSystem& fs) { Fill(fs); fs.FailMakeDir(kDir); },
       "无法重新创建安装目录 C:\\orvanto: mkdir C:\\orvanto: 拒绝访问。", {}},
      {"a file at the path", [](FakeFileSystem& fs) { fs.AddFile(kDir); },
       "readdir C:\\orvanto: 目录名称无效。", {"C:\\orvanto"}, false},
  };
  // A held file gives the same result in both kinds of directory by different routes. The trusted
  // one goes straight to EmptyDir, while the other first fails to be renamed and is then emptied
  // where it is. Either way a is removed, b.txt stops it and c.txt stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRun run;
    c.arrange(run.files);
    run.session.options.force = true;
    const Status status = PrepareInstallDirectory(run.session, kDir);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message(), c.error);
    EXPECT_EQ(status->cause() != nullptr, c.wrapped);
    // With the creation failing after the removal, the set is empty: the old directory is gone and
    // no new one stands there.
    EXPECT_EQ(run.files.Paths(), c.left);
  }
}

// Trust is not called, so this takes the set-aside route and the link is met by RemoveTree, which
// must delete the link itself and leave its target whole.
TEST(InstallDirectoryTest, LinksInsideAreRemovedNotFollowed) {
  FakeRun run;
  run.files.AddLink("C:\\orvanto\\elsewhere", "D:\\data");
  run.files.AddFile("D:\\data\\keep.txt");
  run.session.options.force = true;
  ASSERT_FALSE(PrepareInstallDirectory(run.session, kDir));
  EXPECT_EQ(run.files.Paths(), (Paths{"C:\\orvanto", "D:\\data", "D:\\data\\keep.txt"}));
}

}  // namespace
}  // namespace orvanto

#include "windows_installer/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "platform/testing/zip_builder.h"
#include "platform/testing/fake_file_system.h"

namespace orvanto {
namespace {

constexpr char kZip[] = "C:\\Temp\\orvanto-installer-package.zip";
constexpr char kDest[] = "C:\\orvanto";
constexpr uint16_t kMsDos = 0 << 8 | 20;

class ExtractTest : public ::testing::Test {
 protected:
  Status Unzip(const std::vector<TestZipEntry>& entries, std::string_view dest = kDest,
               const TestZipOptions& options = {}) {
    files.AddFile(kZip, BuildTestZip(entries, options));
    return ExtractArchive(files, kZip, dest);
  }
  // Every path below C:\orvanto, without the archive's own folder.
  std::set<std::string> Tree() const {
    std::set<std::string> paths;
    for (const std::string& path : files.Paths())
      if (path.rfind("C:\\orvanto", 0) == 0) paths.insert(path);
    return paths;
  }
  FakeFileSystem files;
};

TEST_F(ExtractTest, EntriesLandInArchiveOrder) {
  files.AddDir(kDest);
  ASSERT_FALSE(Unzip({
      {.name = "config/", .content = "", .method = 0, .external_attributes = 040755u << 16},
      {.name = "config/app.yaml", .content = "port: 21114\n", .method = 0},
      {.name = "bin/hbbs.exe", .content = std::string(300000, 'M')},
      {.name = "empty/", .content = ""},
      {.name = "readme.txt", .content = ""},
  }));
  EXPECT_EQ(Tree(), (std::set<std::string>{"C:\\orvanto", "C:\\orvanto\\config", "C:\\orvanto\\config\\app.yaml",
                                          "C:\\orvanto\\bin", "C:\\orvanto\\bin\\hbbs.exe", "C:\\orvanto\\empty",
                                          "C:\\orvanto\\readme.txt"}));
  EXPECT_EQ(files.Kind("C:\\orvanto\\empty").value(), PathKind::kDirectory);
  EXPECT_EQ(files.Contents("C:\\orvanto\\config\\app.yaml"), "port: 21114\n");
  EXPECT_EQ(files.Contents("C:\\orvanto\\bin\\hbbs.exe"), std::string(300000, 'M'));
  EXPECT_FALSE(files.Synced("C:\\orvanto\\bin\\hbbs.exe"));  // no flush per extracted file
  EXPECT_EQ(files.Kind("C:\\orvanto\\readme.txt").value(), PathKind::kFile);
  EXPECT_EQ(files.open_writers(), 0);
}

TEST_F(ExtractTest, ArchiveWithoutDirectoryEntriesGetsItsParents) {
  ASSERT_FALSE(Unzip({
      {.name = "a/b/c/deep.txt", .content = "deep"},
      {.name = "a/top.txt", .content = "top"},
      {.name = "x/y.txt", .content = "y", .method = 0},
  }));
  EXPECT_EQ(Tree(), (std::set<std::string>{"C:\\orvanto", "C:\\orvanto\\a", "C:\\orvanto\\a\\b", "C:\\orvanto\\a\\b\\c",
                                          "C:\\orvanto\\a\\b\\c\\deep.txt", "C:\\orvanto\\a\\top.txt", "C:\\orvanto\\x",
                                          "C:\\orvanto\\x\\y.txt"}));
  EXPECT_EQ(files.Contents("C:\\orvanto\\a\\b\\c\\deep.txt"), "deep");
}

TEST_F(ExtractTest, Zip64Archive) {
  ASSERT_FALSE(Unzip({{.name = "dir/", .content = ""}, {.name = "dir/f.txt", .content = "sixty-four"}}, kDest,
                     {.zip64 = true}));
  EXPECT_EQ(files.Contents("C:\\orvanto\\dir\\f.txt"), "sixty-four");
}

// Each name alone in an archive: refused, or where it lands.
TEST_F(ExtractTest, NamesThatLeaveTheDestinationAreRefused) {
  struct Case {
    std::string name;
    std::string lands;  // empty: refused
    bool dir = false;
  };
  const Case cases[] = {
      {"../x.txt", ""},
      {"a/../../x.txt", ""},
      {"..", "", true},
      {"../", "", true},
      {"a/b/../../../x.txt", ""},
      {"..\\x.txt", ""},
      {"a\\..\\..\\x.txt", ""},
      {"../orvanto-other/x.txt", ""},
      {"a/../b.txt", "C:\\orvanto\\b.txt"},
      {"/etc/x.txt", "C:\\orvanto\\etc\\x.txt"},
      {"\\etc\\x.txt", "C:\\orvanto\\etc\\x.txt"},
      {"//server/share/x.txt", "C:\\orvanto\\server\\share\\x.txt"},
      {"./", "C:\\orvanto", true},
      {"a/./b//c.txt", "C:\\orvanto\\a\\b\\c.txt"},
      {"../orvanto/x.txt", "C:\\orvanto\\x.txt"},
      {"a/..", "C:\\orvanto", true},
      // Forms Windows reads as something else than a plain name below the destination.
      {"C:x", ""},
      {"C:/x.txt", ""},
      {"c:\\windows\\x.txt", ""},
      {"a:b", ""},
      {"dir/file.txt:hidden", ""},
      {"file.txt::$DATA", ""},
      {"nul", ""},
      {"NUL.txt", ""},
      {"com1 ", ""},
      {"aux.", ""},
      {"con", ""},
      {"Prn.log", ""},
      {"a/aux/b.txt", ""},
      {"lpt9", ""},
      {"COM0.tar.gz", ""},
      {"nul .txt", ""},
      {"conin$", ""},
      {"CONOUT$.txt", ""},
      {"com\xC2\xB9", ""},
      {"x.", ""},
      {"x /y.txt", ""},
      {"...", ""},
      {".. /x.txt", ""},
      {std::string("a\0b", 3), ""},
      // Near misses of the device names are plain names.
      {"null.txt", "C:\\orvanto\\null.txt"},
      {"console.txt", "C:\\orvanto\\console.txt"},
      {"com10", "C:\\orvanto\\com10"},
      {"lpt", "C:\\orvanto\\lpt"},
      {"auxiliary/x.txt", "C:\\orvanto\\auxiliary\\x.txt"},
      {"my.nul", "C:\\orvanto\\my.nul"},
      {".hidden", "C:\\orvanto\\.hidden"},
      {"a.b/c d.txt", "C:\\orvanto\\a.b\\c d.txt"},
      {"中文目录/文件.txt", "C:\\orvanto\\中文目录\\文件.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fresh;
    fresh.AddDir(kDest);
    fresh.AddFile(kZip, BuildTestZip({{.name = c.name,
                                             .content = c.dir ? "" : "content",
                                             .external_attributes = (c.dir ? 040755u : 0100644u) << 16}}));
    const Status status = ExtractArchive(fresh, kZip, kDest);
    if (c.lands.empty()) {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), "压缩包包含非法路径: " + c.name);
      EXPECT_EQ(fresh.Paths(), (std::set<std::string>{"C:\\orvanto", "C:\\Temp", kZip}));
    } else {
      ASSERT_FALSE(status) << status->message();
      EXPECT_EQ(fresh.Kind(c.lands).value(), c.dir ? PathKind::kDirectory : PathKind::kFile);
      EXPECT_EQ(fresh.Contents(c.lands), c.dir ? "" : "content");
    }
  }
}

TEST_F(ExtractTest, RefusalStopsAtTheEntryAndKeepsWhatCameBefore) {
  const Status status = Unzip({
      {.name = "first.txt", .content = "1"},
      {.name = "sub/../../evil.txt", .content = "evil"},
      {.name = "after.txt", .content = "never"},
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "压缩包包含非法路径: sub/../../evil.txt");
  EXPECT_EQ(Tree(), (std::set<std::string>{"C:\\orvanto", "C:\\orvanto\\first.txt"}));
  EXPECT_FALSE(files.Exists("C:\\evil.txt"));
}

TEST_F(ExtractTest, ContainmentComparesBytesExactly) {
  // A sibling whose name starts with the destination's is outside it.
  FakeFileSystem fresh;
  fresh.AddFile(kZip, BuildTestZip({{.name = "../Orvanto2/x.txt", .content = "x"}}));
  Status status = ExtractArchive(fresh, kZip, "C:\\Orvanto");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "压缩包包含非法路径: ../Orvanto2/x.txt");
  // Climbing out and back in with other letters: Windows would find the
  // same folder, but the bytes differ, and only bytes count.
  fresh.AddFile(kZip, BuildTestZip({{.name = "../ORVANTO/x.txt", .content = "x"}}));
  status = ExtractArchive(fresh, kZip, "C:\\orvanto");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "压缩包包含非法路径: ../ORVANTO/x.txt");
}

TEST_F(ExtractTest, DestinationIsMadeAbsoluteAndClean) {
  files.SetCurrentDir("C:\\work");
  ASSERT_FALSE(Unzip({{.name = "f.txt", .content = "f"}}, "out\\.\\sub\\..\\"));
  EXPECT_EQ(files.Contents("C:\\work\\out\\f.txt"), "f");
  ASSERT_FALSE(Unzip({{.name = "g.txt", .content = "g"}}, "C:/orvanto//x/"));
  EXPECT_EQ(files.Contents("C:\\orvanto\\x\\g.txt"), "g");
}

TEST_F(ExtractTest, OverwriteLeavesNoTail) {
  files.AddFile("C:\\orvanto\\conf\\config.yaml", std::string(10000, 'o'));
  ASSERT_FALSE(Unzip({{.name = "conf/config.yaml", .content = "short"}}));
  EXPECT_EQ(files.Contents("C:\\orvanto\\conf\\config.yaml"), "short");
}

TEST_F(ExtractTest, ReadOnlyEntriesBecomeReadOnlyFiles) {
  ASSERT_FALSE(Unzip({
      {.name = "dos-ro.txt", .content = "r", .made_by = kMsDos, .external_attributes = 0x21},
      {.name = "dos-rw.txt", .content = "w", .made_by = kMsDos, .external_attributes = 0x20},
      {.name = "unix-ro.txt", .content = "r", .external_attributes = 0100444u << 16},
      {.name = "unix-rw.txt", .content = "w", .external_attributes = 0100644u << 16},
      {.name = "group-write-only", .content = "r", .external_attributes = 0100464u << 16},
      // No permission bits at all from another maker: read-only as well.
      {.name = "amiga.txt", .content = "r", .made_by = 1 << 8, .external_attributes = 0},
      {.name = "dos-ro-dir/", .content = "", .made_by = kMsDos, .external_attributes = 0x11},
      {.name = "dos-ro-dir/in.txt", .content = "in", .made_by = kMsDos, .external_attributes = 0x20},
  }));
  EXPECT_TRUE(files.ReadOnly("C:\\orvanto\\dos-ro.txt"));
  EXPECT_FALSE(files.ReadOnly("C:\\orvanto\\dos-rw.txt"));
  EXPECT_TRUE(files.ReadOnly("C:\\orvanto\\unix-ro.txt"));
  EXPECT_FALSE(files.ReadOnly("C:\\orvanto\\unix-rw.txt"));
  EXPECT_TRUE(files.ReadOnly("C:\\orvanto\\group-write-only"));
  EXPECT_TRUE(files.ReadOnly("C:\\orvanto\\amiga.txt"));
  EXPECT_EQ(files.Contents("C:\\orvanto\\dos-ro.txt"), "r");
  EXPECT_EQ(files.Contents("C:\\orvanto\\dos-ro-dir\\in.txt"), "in");
}

TEST_F(ExtractTest, ReadOnlyFileInTheWayStopsTheExtraction) {
  const Status status = Unzip({
      {.name = "ro.txt", .content = "first", .made_by = kMsDos, .external_attributes = 0x21},
      {.name = "ro.txt", .content = "second"},
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "open C:\\orvanto\\ro.txt: 拒绝访问。");
  EXPECT_EQ(files.Contents("C:\\orvanto\\ro.txt"), "first");
}

TEST_F(ExtractTest, SymbolicLinkEntriesBecomePlainFiles) {
  ASSERT_FALSE(Unzip({
      {.name = "target.txt", .content = "real"},
      {.name = "link", .content = "target.txt", .method = 0, .external_attributes = 0120777u << 16},
      {.name = "escape", .content = "../../Windows/System32", .method = 0, .external_attributes = 0120777u << 16},
  }));
  EXPECT_EQ(files.Kind("C:\\orvanto\\link").value(), PathKind::kFile);
  EXPECT_EQ(files.Contents("C:\\orvanto\\link"), "target.txt");
  EXPECT_EQ(files.Contents("C:\\orvanto\\escape"), "../../Windows/System32");
}

TEST_F(ExtractTest, UnsupportedMethodEndsWithTheReadersErrorAndKeepsEarlierEntries) {
  const Status status = Unzip({
      {.name = "ok.txt", .content = "ok"},
      {.name = "sub/bzip2.bin", .content = "x", .method = 12, .data = std::string("BZh9")},
      {.name = "after.txt", .content = "never"},
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "ZIP 条目 \"sub/bzip2.bin\" 使用了不支持的压缩方式 12");
  // The parent is made before the entry is opened; the file never is.
  EXPECT_EQ(Tree(), (std::set<std::string>{"C:\\orvanto", "C:\\orvanto\\ok.txt", "C:\\orvanto\\sub"}));
}

TEST_F(ExtractTest, CrcMismatchComesAfterTheFileIsWrittenAndClosed) {
  const std::string content(100000, 'c');
  const Status status = Unzip({
      {.name = "bad.bin", .content = content, .crc32 = 1},
      {.name = "after.txt", .content = "never"},
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "ZIP 条目 \"bad.bin\" 校验失败: CRC-32 不符");
  EXPECT_EQ(files.Contents("C:\\orvanto\\bad.bin"), content);
  EXPECT_EQ(files.open_writers(), 0);
  EXPECT_FALSE(files.Exists("C:\\orvanto\\after.txt"));
}

TEST_F(ExtractTest, CopyErrorComesBeforeTheCloseError) {
  files.AddDir(kDest);
  files.FailWritesAfter("C:\\orvanto\\big.bin", 1000);
  files.FailClose("C:\\orvanto\\big.bin");
  Status status = Unzip({{.name = "big.bin", .content = std::string(5000, 'b')}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "write C:\\orvanto\\big.bin: 磁盘空间不足。");
  EXPECT_EQ(files.open_writers(), 0);

  FakeFileSystem fresh;
  fresh.AddFile(kZip, BuildTestZip({{.name = "f.txt", .content = "f"}, {.name = "g.txt", .content = "g"}}));
  fresh.AddDir(kDest);
  fresh.FailClose("C:\\orvanto\\f.txt");
  status = ExtractArchive(fresh, kZip, kDest);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "close C:\\orvanto\\f.txt: 磁盘空间不足。");
  EXPECT_FALSE(fresh.Exists("C:\\orvanto\\g.txt"));
}

TEST_F(ExtractTest, ArchiveProblemsAreTheReadersErrors) {
  Status status = ExtractArchive(files, "C:\\Temp\\missing.zip", kDest);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "open C:\\Temp\\missing.zip: 系统找不到指定的文件。");
  EXPECT_FALSE(files.Exists(kDest));

  files.AddFile(kZip, "<html>502 Bad Gateway</html>");
  status = ExtractArchive(files, kZip, kDest);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "ZIP 压缩包无效: 找不到中央目录结尾记录");

  const std::string zip = BuildTestZip({{.name = "a.txt", .content = "a"}});
  files.AddFile(kZip, zip.substr(0, zip.size() - 1));
  status = ExtractArchive(files, kZip, kDest);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "ZIP 压缩包无效: 找不到中央目录结尾记录");
}

TEST_F(ExtractTest, DirectoryInTheWayOfAFileAndFileInTheWayOfADirectory) {
  files.AddDir("C:\\orvanto\\taken");
  Status status = Unzip({{.name = "taken", .content = "x"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "open C:\\orvanto\\taken: 拒绝访问。");

  FakeFileSystem fresh;
  fresh.AddFile("C:\\orvanto\\file", "x");
  fresh.AddFile(kZip, BuildTestZip({{.name = "file/inner.txt", .content = "y"}}));
  status = ExtractArchive(fresh, kZip, kDest);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "mkdir C:\\orvanto\\file: 文件已存在");
}

// A link or junction anywhere on an entry's way below the destination stops
// the extraction there, and what it points to is never written.
TEST_F(ExtractTest, LinksOnTheWayAreRefusedNotFollowed) {
  const std::string refused = ": 这是一个链接，不会经由它写入";
  struct Case {
    std::string name;
    std::string link;  // below C:\orvanto, pointing at D:\elsewhere
    std::vector<TestZipEntry> entries;
    std::string error;
  } cases[] = {
      {"a directory entry", "bin", {{.name = "bin/", .content = ""}}, "mkdir C:\\orvanto\\bin" + refused},
      {"a file's parent", "bin", {{.name = "bin/hbbs.exe", .content = "M"}}, "mkdir C:\\orvanto\\bin" + refused},
      {"a folder further up",
       "a",
       {{.name = "top.txt", .content = "t"}, {.name = "a/b/c/deep.txt", .content = "d"}},
       "mkdir C:\\orvanto\\a" + refused},
      {"a file's own name", "hbbs.exe", {{.name = "hbbs.exe", .content = "M"}}, "open C:\\orvanto\\hbbs.exe" + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fresh;
    fresh.AddFile("D:\\elsewhere\\hbbs.exe", "theirs");
    fresh.AddLink("C:\\orvanto\\" + c.link, "D:\\elsewhere");
    fresh.AddFile(kZip, BuildTestZip(c.entries));
    const Status status = ExtractArchive(fresh, kZip, kDest);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message(), c.error);
    EXPECT_EQ(fresh.Kind("C:\\orvanto\\" + c.link).value(), PathKind::kLink);
    EXPECT_EQ(fresh.Contents("D:\\elsewhere\\hbbs.exe"), "theirs");
    EXPECT_EQ(fresh.ListDir("D:\\elsewhere").value().size(), 1u);
  }
  // A link at the destination itself fails it as any entry that is no directory.
  FakeFileSystem fresh;
  fresh.AddDir("D:\\elsewhere");
  fresh.AddLink(kDest, "D:\\elsewhere");
  fresh.AddFile(kZip, BuildTestZip({{.name = "hbbs.exe", .content = "M"}}));
  const Status status = ExtractArchive(fresh, kZip, kDest);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "mkdir C:\\orvanto: 文件已存在");
  EXPECT_TRUE(fresh.ListDir("D:\\elsewhere").value().empty());
}

// Each directory is looked at once, when it is first reached, however many
// entries lie in it and in whatever order they come: under Wine each file
// system call is a round trip to its server, and thousands of files share a
// few folders.
TEST_F(ExtractTest, EachDirectoryIsLookedAtOnce) {
  class CountingFileSystem : public FakeFileSystem {
   public:
    Status MakeDirs(std::string_view path) override {
      calls.push_back(std::string(path));
      return FakeFileSystem::MakeDirs(path);
    }
    Status MakeDir(std::string_view path) override {
      calls.push_back(std::string(path));
      return FakeFileSystem::MakeDir(path);
    }
    Result<PathKind> Kind(std::string_view path) override {
      calls.push_back("kind " + std::string(path));
      return FakeFileSystem::Kind(path);
    }
    std::vector<std::string> calls;
  } fs;
  std::vector<TestZipEntry> entries = {{.name = "bin/", .content = ""}};
  for (int i = 0; i < 50; ++i) {
    entries.push_back({.name = Format("bin/%d.dll", i), .content = "x"});
    entries.push_back({.name = Format("conf/deep/%d.yaml", i), .content = "y"});
  }
  entries.push_back({.name = "top.txt", .content = "t"});
  entries.push_back({.name = "bin/", .content = ""});
  fs.AddDir(kDest);
  fs.AddFile(kZip, BuildTestZip(entries));
  fs.calls.clear();
  ASSERT_FALSE(ExtractArchive(fs, kZip, kDest));
  EXPECT_EQ(fs.calls, (std::vector<std::string>{"C:\\orvanto", "C:\\orvanto\\bin", "C:\\orvanto\\conf",
                                                 "C:\\orvanto\\conf\\deep"}));
}

// Starts the decompressing thread and tells whether it ran and has ended.
class ThreadWatch {
 public:
  ThreadStarter Starter() {
    return [this](std::function<void()> body) {
      started_ = true;
      return std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard<std::mutex> lock(mu_);
        ended_ = true;
        ended_cv_.notify_all();
      });
    };
  }
  bool started() const { return started_; }
  bool ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }
  bool WaitEnded(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return ended_cv_.wait_for(lock, limit, [this] { return ended_; });
  }

 private:
  bool started_ = false;
  std::mutex mu_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
};

// A starter that is refused, as when the process is out of threads.
std::thread RefuseToStart(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "pthread_create");
}

// Holds the extraction's first change of the file system back until the
// decompressing thread has ended, so that it has run through every entry up
// to its own first failure before the writer meets one of its own.
class HoldingFileSystem : public FakeFileSystem {
 public:
  void HoldFirstChange(ThreadWatch* watch) { watch_ = watch; }
  bool held_too_long() const { return held_too_long_; }

  Status MakeDirs(std::string_view path) override {
    Hold();
    return FakeFileSystem::MakeDirs(path);
  }
  Status MakeDir(std::string_view path) override {
    Hold();
    return FakeFileSystem::MakeDir(path);
  }
  Result<std::unique_ptr<FileWriter>> CreateFileWriter(std::string_view path, uint32_t mode) override {
    Hold();
    return FakeFileSystem::CreateFileWriter(path, mode);
  }

 private:
  void Hold() {
    if (watch_ != nullptr && watch_->started() && !watch_->WaitEnded(std::chrono::seconds(10)))
      held_too_long_ = true;
    watch_ = nullptr;
  }
  ThreadWatch* watch_ = nullptr;
  bool held_too_long_ = false;
};

// The writer's failure at an earlier entry is the one reported, though the
// decompressing thread met a later entry's failure first; nothing after the
// earlier failure is made, and the thread has ended when the call returns.
// The same cases with a thread that cannot start run on the calling thread
// alone, to the same end.
TEST(ExtractConcurrencyTest, TheFirstFailingEntryInOrderWins) {
  const TestZipEntry bad_crc = {.name = "later/bad-crc.bin", .content = std::string(5000, 'c'), .crc32 = 1};
  const TestZipEntry bad_method = {
      .name = "later/bzip2.bin", .content = "x", .method = 12, .data = std::string("BZh9")};
  const TestZipEntry too_long = {.name = "later/long.bin", .content = std::string(5000, 'l'), .uncompressed_size = 10};
  struct Case {
    std::string name;
    std::vector<TestZipEntry> entries;
    std::function<void(FakeFileSystem&)> arrange;
    std::string message;
    std::set<std::string> tree;  // below C:\orvanto afterwards
  };
  const std::vector<Case> cases = {
      {"a write fails",
       {{.name = "first.txt", .content = "1"}, {.name = "big.bin", .content = std::string(5000, 'b')}, bad_crc},
       [](FakeFileSystem& fs) { fs.FailWritesAfter("C:\\orvanto\\big.bin", 1000); },
       "write C:\\orvanto\\big.bin: 磁盘空间不足。",
       {"C:\\orvanto", "C:\\orvanto\\first.txt", "C:\\orvanto\\big.bin"}},
      {"a close fails",
       {{.name = "f.txt", .content = "f"}, bad_method},
       [](FakeFileSystem& fs) { fs.FailClose("C:\\orvanto\\f.txt"); },
       "close C:\\orvanto\\f.txt: 磁盘空间不足。",
       {"C:\\orvanto", "C:\\orvanto\\f.txt"}},
      {"a name is refused after good entries",
       {{.name = "first.txt", .content = "1"}, {.name = "dir/", .content = ""},
        {.name = "sub/../../evil.txt", .content = "evil"}, too_long},
       [](FakeFileSystem&) {},
       "压缩包包含非法路径: sub/../../evil.txt",
       {"C:\\orvanto", "C:\\orvanto\\first.txt", "C:\\orvanto\\dir"}},
      {"a file is in the way of a directory",
       {{.name = "ok.txt", .content = "ok"}, {.name = "file/inner.txt", .content = "y"}, bad_crc},
       [](FakeFileSystem& fs) { fs.AddFile("C:\\orvanto\\file", "x"); },
       "mkdir C:\\orvanto\\file: 文件已存在",
       {"C:\\orvanto", "C:\\orvanto\\ok.txt", "C:\\orvanto\\file"}},
      {"a read-only file is in the way",
       {{.name = "ro.txt", .content = "first", .made_by = kMsDos, .external_attributes = 0x21},
        {.name = "ro.txt", .content = "second"}, too_long},
       [](FakeFileSystem&) {},
       "open C:\\orvanto\\ro.txt: 拒绝访问。",
       {"C:\\orvanto", "C:\\orvanto\\ro.txt"}},
  };
  for (const bool threaded : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (threaded ? "" : ", no second thread"));
      HoldingFileSystem fs;
      fs.AddDir(kDest);
      fs.AddFile(kZip, BuildTestZip(c.entries));
      c.arrange(fs);
      ThreadWatch watch;
      fs.HoldFirstChange(&watch);
      const Status status = ExtractArchive(fs, kZip, kDest, threaded ? watch.Starter() : RefuseToStart);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), c.message);
      std::set<std::string> tree;
      for (const std::string& path : fs.Paths())
        if (path.rfind(kDest, 0) == 0) tree.insert(path);
      EXPECT_EQ(tree, c.tree);
      EXPECT_EQ(fs.open_writers(), 0);
      EXPECT_EQ(watch.started(), threaded);
      EXPECT_EQ(watch.ended(), threaded);
      EXPECT_FALSE(fs.held_too_long()) << "the decompressing thread never ended on its own";
    }
  }
}

// Bytes that never repeat within any buffer's length, so a lost, doubled or
// shifted piece shows in the content.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i % 251) ^ (i / 4093) ^ seed);
  return bytes;
}

// Entries on either side of the piece and ring sizes, and runs of tiny ones
// longer than the list of pieces, come out whole with a second thread and
// without one.
TEST(ExtractConcurrencyTest, ContentComesOutWholeWhateverTheSizes) {
  std::vector<TestZipEntry> entries;
  unsigned seed = 0;
  for (const uint16_t method : {uint16_t{8}, uint16_t{0}}) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{256 * 1024 - 1}, size_t{256 * 1024},
                              size_t{256 * 1024 + 1}, size_t{2 * 1024 * 1024 + 3}, size_t{3 * 1024 * 1024 + 5}}) {
      entries.push_back(
          {.name = Format("m%d/%d.bin", method, size), .content = Pattern(size, ++seed), .method = method});
    }
  }
  for (int i = 0; i < 2500; ++i) entries.push_back({.name = Format("tiny/%d.txt", i), .content = Format("%d\n", i)});
  const std::string zip = BuildTestZip(entries);

  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "with a second thread" : "without one");
    FakeFileSystem fs;
    fs.AddFile(kZip, zip);
    ThreadWatch watch;
    const Status status = ExtractArchive(fs, kZip, kDest, threaded ? watch.Starter() : RefuseToStart);
    ASSERT_FALSE(status) << status->message();
    EXPECT_EQ(watch.started(), threaded);
    for (const TestZipEntry& entry : entries) {
      std::string path = std::string(kDest) + "\\" + entry.name;
      std::replace(path.begin(), path.end(), '/', '\\');
      // EXPECT_EQ would print megabytes on a mismatch.
      ASSERT_TRUE(fs.Contents(path) == entry.content) << path;
    }
    EXPECT_EQ(fs.open_writers(), 0);
  }
}

// The writer fails at the first entry while the decompressing thread, well
// ahead, waits for room in a full ring: it is stopped and has ended when the
// call returns.
TEST(ExtractConcurrencyTest, AThreadWaitingForRoomEndsWithTheCall) {
  class SlowFirstChange : public FakeFileSystem {
   public:
    Result<std::unique_ptr<FileWriter>> CreateFileWriter(std::string_view path, uint32_t mode) override {
      // Time for the thread to fill the ring; the outcome is the same without it.
      if (first_) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      first_ = false;
      return FakeFileSystem::CreateFileWriter(path, mode);
    }

   private:
    bool first_ = true;
  };
  std::vector<TestZipEntry> entries;
  for (int i = 0; i < 6; ++i) entries.push_back({.name = Format("%d.bin", i), .content = Pattern(1024 * 1024, i)});
  SlowFirstChange fs;
  fs.AddFile(kZip, BuildTestZip(entries));
  fs.FailWritesAfter("C:\\orvanto\\0.bin", 100);
  ThreadWatch watch;
  const Status status = ExtractArchive(fs, kZip, kDest, watch.Starter());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "write C:\\orvanto\\0.bin: 磁盘空间不足。");
  EXPECT_TRUE(watch.started());
  EXPECT_TRUE(watch.ended());
  EXPECT_FALSE(fs.Exists("C:\\orvanto\\1.bin"));
  EXPECT_EQ(fs.open_writers(), 0);
}

}  // namespace
}  // namespace orvanto

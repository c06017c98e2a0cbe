#include "windows_installer/extract.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace orvanto

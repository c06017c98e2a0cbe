#include "windows_installer/run_log_file.h"

#include <gtest/gtest.h>

#include <set>

#include "base/format.h"
#include "platform/testing/fake_file_system.h"
#include "platform/testing/fakes.h"

namespace orvanto {
namespace {

constexpr char kLogs[] = "C:\\ProgramData\\Orvanto\\logs";
constexpr char kName[] = "orvanto-installer-20261217-093005-4242.log";
const LocalTime kStarted{2026, 12, 17, 9, 30, 5, 250};

constexpr char kData[] = "C:\\ProgramData\\Orvanto";

struct LogFolder {
  LogFolder() {
    system.process_id = 4242;
    files.AddDir("C:\\ProgramData");
  }
  Result<RunLogTarget> Open(LogFolderUse use = LogFolderUse::kRepair) {
    return OpenRunLogFile(files, system, kStarted, use);
  }
  bool AdminOnly(std::string_view dir) {
    Result<DirectorySecurity> security = files.ReadDirectorySecurity(dir);
    return security && IsAdminOnly(*security);
  }
  void MakeTrusted() {
    ASSERT_FALSE(files.MakeAdminOnlyDirectory(kData));
    ASSERT_FALSE(files.MakeAdminOnlyDirectory(kLogs));
  }
  FakeFileSystem files;
  FakeSystem system;
};

std::string OldLog(int day) { return Format("%s\\orvanto-installer-202612%02d-080000-7.log", kLogs, day); }

TEST(RunLogFileTest, ANewLogInAnAdminOnlyFolder) {
  LogFolder folder;
  Result<RunLogTarget> target = folder.Open();
  ASSERT_TRUE(target) << target.error().message();
  const std::string path = std::string(kLogs) + "\\" + kName;
  EXPECT_EQ(target->path, path);
  EXPECT_TRUE(folder.AdminOnly(kData));
  EXPECT_TRUE(folder.AdminOnly(kLogs));
  ASSERT_FALSE(target->writer->Write("line\r\n", 6));
  EXPECT_EQ(folder.files.Contents(path), "line\r\n");

  // The same second and process: the name is taken, and nothing is overwritten.
  Result<RunLogTarget> again = folder.Open();
  ASSERT_FALSE(again);
  EXPECT_EQ(folder.files.Contents(path), "line\r\n");
}

// The run's lines before its file could be opened are its first lines.
TEST(RunLogFileTest, LinesPrintedBeforeTheFileOpenedComeFirst) {
  LogFolder folder;
  DeferredLogSink sink;
  RunLog log(sink, [] { return kStarted; });
  log.OnPrinted("\033[92m调试模式已启用。\033[0m\n");
  Result<RunLogTarget> target = folder.Open();
  ASSERT_TRUE(target);
  ASSERT_FALSE(sink.Attach(std::move(target->writer)));
  log.OnPrinted("→ 检查版本\n");
  EXPECT_EQ(folder.files.Contents(target->path),
            "\xEF\xBB\xBF" "09:30:05.250 调试模式已启用。\r\n09:30:05.250 → 检查版本\r\n");

  // Without a file nothing is kept any longer.
  DeferredLogSink none;
  RunLog unwritten(none, [] { return kStarted; });
  none.Drop();
  unwritten.OnPrinted("line\n");
  EXPECT_FALSE(unwritten.failure());
}

// Kept by the files' own write times, not by the times in their names.
TEST(RunLogFileTest, OnlyTheNewestWrittenLogsStay) {
  LogFolder folder;
  folder.MakeTrusted();
  for (int day = 1; day <= 25; ++day) {
    folder.files.AddFile(OldLog(day), "old");
    folder.files.SetModifiedTime(OldLog(day), 100 - day);  // the later the name, the earlier written
  }
  folder.files.AddFile(std::string(kLogs) + "\\notes.txt", "mine");
  ASSERT_TRUE(folder.Open());
  for (int day = 1; day <= 25; ++day) EXPECT_EQ(folder.files.Exists(OldLog(day)), day < 20) << day;
  EXPECT_TRUE(folder.files.Exists(std::string(kLogs) + "\\notes.txt"));
}

// Whoever could reach into the logs folder could read the key and the
// password in every log written there later: it is set aside by one rename
// of its name and a fresh one made. What was set aside is never entered or
// deleted, so a link swapped in anywhere below it leads nowhere.
TEST(RunLogFileTest, AnUntrustedLogsFolderIsSetAsideNeverEntered) {
  const std::string aside = std::string(kLogs) + ".untrusted-20261217-093005-4242";
  struct Case {
    std::string name;
    void (*arrange)(FakeFileSystem&);
    std::string kept;  // a path below the set-aside name that must be there
  } cases[] = {
      {"a logs folder with the data folder's rules", [](FakeFileSystem& fs) { fs.AddFile(OldLog(1), "planted"); },
       "\\orvanto-installer-20261201-080000-7.log"},
      {"a link at the logs folder",
       [](FakeFileSystem& fs) {
         fs.AddFile("C:\\Users\\Public\\kept.txt", "theirs");
         fs.AddLink(kLogs, "C:\\Users\\Public");
       },
       ""},
      {"a file at the logs folder", [](FakeFileSystem& fs) { fs.AddFile(kLogs, "a file"); }, ""},
  };
  for (const Case& c : cases) {
    LogFolder folder;
    ASSERT_FALSE(folder.files.MakeAdminOnlyDirectory(kData));
    c.arrange(folder.files);
    // A set-aside folder of an earlier run of the same second: another name.
    folder.files.AddDir(aside);
    ASSERT_TRUE(folder.Open()) << c.name;
    EXPECT_TRUE(folder.AdminOnly(kLogs)) << c.name;
    EXPECT_TRUE(folder.files.removed().empty()) << c.name;
    EXPECT_TRUE(folder.files.Exists(aside + "-2" + c.kept)) << c.name;
    EXPECT_EQ(folder.files.Contents("C:\\Users\\Public\\kept.txt"), c.name.starts_with("a link") ? "theirs" : "")
        << c.name;
  }
}

// The data folder is the installer's only where only administrators can
// reach it. One someone else made (any user can make folders in the shared
// data folder), a link or a file of its name is theirs: nothing there is
// moved, entered or deleted, and the run goes without a log.
TEST(RunLogFileTest, AnUntrustedDataFolderMeansNoLogAndNothingTouched) {
  struct Case {
    std::string name;
    void (*arrange)(FakeFileSystem&);
  } cases[] = {
      {"made by someone else", [](FakeFileSystem& fs) { fs.AddFile(OldLog(1), "planted"); }},
      {"a link", [](FakeFileSystem& fs) {
         fs.AddFile("C:\\Users\\Public\\logs\\kept.txt", "theirs");
         fs.AddLink(kData, "C:\\Users\\Public");
       }},
      {"a file", [](FakeFileSystem& fs) { fs.AddFile(kData, "a file"); }},
  };
  for (const Case& c : cases) {
    LogFolder folder;
    c.arrange(folder.files);
    const std::set<std::string> before = folder.files.Paths();
    Result<RunLogTarget> target = folder.Open();
    ASSERT_FALSE(target) << c.name;
    EXPECT_EQ(target.error().message(), std::string(kData) + " 不是只有管理员可以访问的目录，本次运行不写日志") << c.name;
    EXPECT_EQ(folder.files.Paths(), before) << c.name;
    EXPECT_TRUE(folder.files.removed().empty()) << c.name;
  }
}

// A run that does not hold the machine lock changes nothing in the folder:
// a log only where it is trusted as it is, and no old log goes.
TEST(RunLogFileTest, WithoutTheLockTheFolderIsUsedAsItIs) {
  LogFolder trusted;
  trusted.MakeTrusted();
  for (int day = 1; day <= 25; ++day) trusted.files.AddFile(OldLog(day), "old");
  ASSERT_TRUE(trusted.Open(LogFolderUse::kAsItIs));
  for (int day = 1; day <= 25; ++day) EXPECT_TRUE(trusted.files.Exists(OldLog(day))) << day;

  for (bool data_made : {false, true}) {
    LogFolder untrusted;
    if (data_made) {
      ASSERT_FALSE(untrusted.files.MakeAdminOnlyDirectory(kData));
      untrusted.files.AddFile(OldLog(1), "planted");
    }
    const std::set<std::string> before = untrusted.files.Paths();
    EXPECT_FALSE(untrusted.Open(LogFolderUse::kAsItIs)) << data_made;
    EXPECT_EQ(untrusted.files.Paths(), before) << data_made;
  }
}

TEST(RunLogFileTest, NoLogWhenTheFolderCannotBeMade) {
  LogFolder folder;
  folder.files.FailMakeDir(kData);
  EXPECT_FALSE(folder.Open());
  EXPECT_FALSE(folder.files.Exists(kLogs));
}

}  // namespace
}  // namespace orvanto

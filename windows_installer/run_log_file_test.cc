#include "windows_installer/run_log_file.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_file_system.h"
#include "platform/testing/fakes.h"

namespace orvanto {
namespace {

constexpr char kLogs[] = "C:\\ProgramData\\Orvanto\\logs";
constexpr char kName[] = "orvanto-installer-20261217-093005-4242.log";
const LocalTime kStarted{2026, 12, 17, 9, 30, 5, 250};

struct LogFolder {
  LogFolder() {
    system.process_id = 4242;
    files.AddDir("C:\\ProgramData");
  }
  Result<std::unique_ptr<RunLogFile>> Open() {
    return OpenRunLogFile(files, system, kStarted, [] { return kStarted; });
  }
  bool AdminOnly(std::string_view dir) {
    Result<DirectorySecurity> security = files.ReadDirectorySecurity(dir);
    return security && IsAdminOnly(*security);
  }
  FakeFileSystem files;
  FakeSystem system;
};

std::string OldLog(int day) { return Format("%s\\orvanto-installer-202612%02d-080000-7.log", kLogs, day); }

TEST(RunLogFileTest, ANewLogInAnAdminOnlyFolderWrittenLineByLine) {
  LogFolder folder;
  Result<std::unique_ptr<RunLogFile>> file = folder.Open();
  ASSERT_TRUE(file) << file.error().message();
  const std::string path = std::string(kLogs) + "\\" + kName;
  EXPECT_EQ((*file)->path(), path);
  EXPECT_TRUE(folder.AdminOnly("C:\\ProgramData\\Orvanto"));
  EXPECT_TRUE(folder.AdminOnly(kLogs));
  EXPECT_EQ(folder.files.Contents(path), "\xEF\xBB\xBF");
  (*file)->log().OnPrinted("\033[92m完成\033[0m\n");
  EXPECT_EQ(folder.files.Contents(path), "\xEF\xBB\xBF" "09:30:05.250 完成\r\n");

  // The same second and process: the name is taken, and nothing is overwritten.
  Result<std::unique_ptr<RunLogFile>> again = folder.Open();
  ASSERT_FALSE(again);
  EXPECT_EQ(folder.files.Contents(path), "\xEF\xBB\xBF" "09:30:05.250 完成\r\n");
}

TEST(RunLogFileTest, OnlyTheNewestLogsStay) {
  LogFolder folder;
  ASSERT_FALSE(folder.files.MakeAdminOnlyDirectory("C:\\ProgramData\\Orvanto"));
  ASSERT_FALSE(folder.files.MakeAdminOnlyDirectory(kLogs));
  for (int day = 1; day <= 25; ++day) folder.files.AddFile(OldLog(day), "old");
  folder.files.AddFile(std::string(kLogs) + "\\notes.txt", "mine");
  ASSERT_TRUE(folder.Open());
  for (int day = 1; day <= 25; ++day) EXPECT_EQ(folder.files.Exists(OldLog(day)), day > 6) << day;
  EXPECT_TRUE(folder.files.Exists(std::string(kLogs) + "\\notes.txt"));
}

// Whoever could reach into a folder could read the key and the password in
// every log written there later.
TEST(RunLogFileTest, AFolderOthersCanReachIsMadeAnew) {
  struct Case {
    std::string name;
    void (*arrange)(FakeFileSystem&);
  } cases[] = {
      {"logs folder inherits the data folder's rules",
       [](FakeFileSystem& fs) {
         ASSERT_FALSE(fs.MakeAdminOnlyDirectory("C:\\ProgramData\\Orvanto"));
         fs.AddFile(OldLog(1), "planted");
       }},
      {"parent folder made by someone else", [](FakeFileSystem& fs) { fs.AddFile(OldLog(1), "planted"); }},
      {"a link at the logs folder",
       [](FakeFileSystem& fs) {
         ASSERT_FALSE(fs.MakeAdminOnlyDirectory("C:\\ProgramData\\Orvanto"));
         fs.AddFile("C:\\Users\\Public\\kept.txt", "theirs");
         fs.AddLink(kLogs, "C:\\Users\\Public");
       }},
  };
  for (const Case& c : cases) {
    LogFolder folder;
    c.arrange(folder.files);
    ASSERT_TRUE(folder.Open()) << c.name;
    EXPECT_TRUE(folder.AdminOnly("C:\\ProgramData\\Orvanto")) << c.name;
    EXPECT_TRUE(folder.AdminOnly(kLogs)) << c.name;
    EXPECT_FALSE(folder.files.Exists(OldLog(1))) << c.name;
    EXPECT_EQ(folder.files.Contents("C:\\Users\\Public\\kept.txt"), c.name.starts_with("a link") ? "theirs" : "")
        << c.name;
  }
}

TEST(RunLogFileTest, NoLogWhenTheFolderCannotBeMade) {
  LogFolder folder;
  folder.files.FailMakeDir("C:\\ProgramData\\Orvanto");
  EXPECT_FALSE(folder.Open());
  EXPECT_FALSE(folder.files.Exists(kLogs));
}

}  // namespace
}  // namespace orvanto

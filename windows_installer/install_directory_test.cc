#include "windows_installer/install_directory.h"

#include <gtest/gtest.h>

#include <set>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using Calls = std::vector<std::string>;

class InstallDirectoryTest : public ::testing::Test {
 protected:
  static constexpr char kDir[] = "C:\\orvanto";
  const std::string kWarning =
      "\n\033[93m警告: 安装目录 C:\\orvanto 已存在且不为空\033[0m\n\033[93m继续安装将清空现有数据！\033[0m\n";
  const std::string kPrompt = "\n是否继续安装？(y: 继续, n: 取消): ";
  const std::string kInvalid = "\033[91m无效的选项，请重试\033[0m\n";

  void Fill() {
    run.files.AddFile("C:\\orvanto\\b.txt");
    run.files.AddFile("C:\\orvanto\\a\\inner.txt");
    run.files.AddFile("C:\\orvanto\\c.txt");
  }
  FakeRun run;
};

TEST_F(InstallDirectoryTest, AbsentIsCreatedEmptyIsSilent) {
  ASSERT_FALSE(PrepareInstallDirectory(run.session, "C:\\data\\orvanto"));
  EXPECT_TRUE(run.files.Exists("C:\\data\\orvanto"));
  ASSERT_FALSE(PrepareInstallDirectory(run.session, "C:\\data\\orvanto"));
  EXPECT_EQ(run.console.out(), "");
}

TEST_F(InstallDirectoryTest, AnswersUntilYesOrNo) {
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
    FakeRun fresh;
    fresh.files.AddFile("C:\\orvanto\\b.txt");
    fresh.files.AddFile("C:\\orvanto\\a\\inner.txt");
    fresh.console.FeedInput(c.input);
    const Status status = PrepareInstallDirectory(fresh.session, kDir);
    EXPECT_EQ(fresh.console.out(), c.out);
    if (c.error.empty()) {
      EXPECT_FALSE(status);
      EXPECT_EQ(fresh.files.Paths(), (std::set<std::string>{"C:\\orvanto"}));
      // Entries go in name order, each with everything inside it.
      EXPECT_EQ(fresh.files.removed(), (Calls{"C:\\orvanto\\a\\inner.txt", "C:\\orvanto\\a", "C:\\orvanto\\b.txt"}));
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), c.error);
      EXPECT_TRUE(fresh.files.Exists("C:\\orvanto\\b.txt"));
    }
  }
}

TEST_F(InstallDirectoryTest, ForceEmptiesWithoutAsking) {
  Fill();
  run.session.options.force = true;
  ASSERT_FALSE(PrepareInstallDirectory(run.session, kDir));
  EXPECT_EQ(run.console.out(), "\n\033[93m--force 已启用，正在清空安装目录 C:\\orvanto\033[0m\n");
  EXPECT_EQ(run.files.Paths(), (std::set<std::string>{"C:\\orvanto"}));
}

TEST_F(InstallDirectoryTest, AFileInUseStopsTheCleanUp) {
  Fill();
  run.files.Lock("C:\\orvanto\\b.txt");
  run.session.options.force = true;
  const Status status = PrepareInstallDirectory(run.session, kDir);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message().rfind("无法清理目录 C:\\orvanto，请确保没有程序正在运行: remove C:\\orvanto\\b.txt: ", 0), 0u)
      << status->message();
  ASSERT_NE(status->cause(), nullptr);
  // "a" went first, "c" was never tried.
  EXPECT_EQ(run.files.Paths(), (std::set<std::string>{"C:\\orvanto", "C:\\orvanto\\b.txt", "C:\\orvanto\\c.txt"}));
}

TEST_F(InstallDirectoryTest, AFileAtThePathFailsTheListing) {
  run.files.AddFile("C:\\orvanto");
  const Status status = PrepareInstallDirectory(run.session, kDir);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message().rfind("readdir C:\\orvanto: ", 0), 0u);
}

TEST_F(InstallDirectoryTest, LinksInsideAreRemovedNotFollowed) {
  run.files.AddLink("C:\\orvanto\\elsewhere", "D:\\data");
  run.files.AddFile("D:\\data\\keep.txt");
  run.session.options.force = true;
  ASSERT_FALSE(PrepareInstallDirectory(run.session, kDir));
  EXPECT_EQ(run.files.Paths(), (std::set<std::string>{"C:\\orvanto", "D:\\data", "D:\\data\\keep.txt"}));
}

}  // namespace
}  // namespace orvanto

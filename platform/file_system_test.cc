#include "platform/file_system.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_file_system.h"

namespace orvanto {
namespace {

TEST(RemoveAllTest, RemovesLinksNeverWhatTheyPointTo) {
  FakeFileSystem fs;
  fs.AddFile("C:\\orvanto\\a.txt");
  fs.AddFile("C:\\orvanto\\sub\\deep\\b.txt");
  fs.AddLink("C:\\orvanto\\sub\\outside", "D:\\keep");
  fs.AddFile("D:\\keep\\precious.txt");
  fs.AddLink("C:\\orvanto\\file-link", "D:\\keep\\precious.txt");

  ASSERT_FALSE(RemoveAll(fs, "C:\\orvanto"));
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{"D:\\keep", "D:\\keep\\precious.txt"}));
  EXPECT_FALSE(RemoveAll(fs, "C:\\orvanto"));  // already gone: no error
}

TEST(RemoveAllTest, GoesOnPastAFailureAndReportsIt) {
  FakeFileSystem fs;
  fs.AddFile("C:\\d\\a");
  fs.AddFile("C:\\d\\b");
  fs.AddFile("C:\\d\\c");
  fs.Lock("C:\\d\\b");
  const Status failed = RemoveAll(fs, "C:\\d");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->message().find("C:\\d\\b"), std::string::npos);
  EXPECT_EQ(fs.Paths(), (std::set<std::string>{"C:\\d", "C:\\d\\b"}));
}

}  // namespace
}  // namespace orvanto

// Writers, random-access readers and absolute paths of the Windows file
// system against the real API (run under Wine by the tests).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

class Win32FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = Narrow(temp) + "orvanto-io-test-" + std::to_string(GetCurrentProcessId());
    ASSERT_FALSE(fs_.MakeDirs(root_));
  }
  void TearDown() override { (void)RemoveAll(fs_, root_); }

  std::string ReadBack(const std::string& path) {
    Result<std::unique_ptr<RandomAccessFile>> file = fs_.OpenRandomAccessFile(path);
    EXPECT_TRUE(file.ok()) << (file ? "" : file.error().message());
    if (!file) return "";
    std::string contents((*file)->Size(), '\0');
    EXPECT_FALSE(ReadFullAt(**file, 0, contents.data(), contents.size()));
    return contents;
  }
  DWORD Attributes(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()); }

  Win32FileSystem fs_;
  std::string root_;
};

TEST_F(Win32FileIoTest, WritesSmallAndLargePiecesInOrder) {
  const std::string path = root_ + "\\数据.bin";
  Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(path, 0644);
  ASSERT_TRUE(file) << file.error().message();
  std::string expected;
  for (int i = 0; i < 1000; ++i) {  // many small pieces, gathered in the buffer
    const std::string piece = std::to_string(i) + ",";
    ASSERT_FALSE((*file)->Write(piece.data(), piece.size()));
    expected += piece;
  }
  std::string large(3 << 20, '\0');  // larger than the buffer: written through
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_FALSE((*file)->Write(large.data(), large.size()));
  expected += large;
  ASSERT_FALSE((*file)->Write("end", 3));
  expected += "end";
  ASSERT_FALSE((*file)->Close());
  EXPECT_FALSE((*file)->Close());  // only the first does anything
  EXPECT_TRUE((*file)->Write("x", 1));
  EXPECT_EQ(ReadBack(path), expected);
  EXPECT_FALSE(Attributes(path) & FILE_ATTRIBUTE_READONLY);
}

TEST_F(Win32FileIoTest, CreatingTruncatesAnExistingFile) {
  const std::string path = root_ + "\\config.yaml";
  ASSERT_TRUE(fs_.CreateFileWriter(path, 0644));
  {
    Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(path, 0644);
    ASSERT_TRUE(file);
    const std::string old(100000, 'o');
    ASSERT_FALSE((*file)->Write(old.data(), old.size()));
    // Destroyed without Close: closed all the same, buffer written.
  }
  EXPECT_EQ(ReadBack(path).size(), 100000u);
  Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(path, 0666);
  ASSERT_TRUE(file);
  ASSERT_FALSE((*file)->Write("short", 5));
  ASSERT_FALSE((*file)->Close());
  EXPECT_EQ(ReadBack(path), "short");
}

TEST_F(Win32FileIoTest, WithoutOwnerWriteTheFileIsReadOnly) {
  const std::string path = root_ + "\\ro.txt";
  Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(path, 0444);
  ASSERT_TRUE(file) << file.error().message();
  // The handle that created it still writes.
  ASSERT_FALSE((*file)->Write("read only", 9));
  ASSERT_FALSE((*file)->Close());
  EXPECT_EQ(ReadBack(path), "read only");
  EXPECT_TRUE(Attributes(path) & FILE_ATTRIBUTE_READONLY);
  // Removal still works.
  EXPECT_FALSE(fs_.RemoveFile(path));
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST_F(Win32FileIoTest, AReadOnlyFileIsNotTruncated) {
  const std::string path = root_ + "\\ro.txt";
  Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(path, 0444);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_FALSE((*file)->Write("read only", 9));
  ASSERT_FALSE((*file)->Close());
  Result<std::unique_ptr<FileWriter>> again = fs_.CreateFileWriter(path, 0644);
  // Wine run by root opens the file anyway: the host grants root every write.
  if (again && UnderWine()) GTEST_SKIP() << "Wine lets its superuser overwrite read-only files";
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message().rfind("open " + path + ": ", 0), 0u) << again.error().message();
  EXPECT_EQ(ReadBack(path), "read only");
}

TEST_F(Win32FileIoTest, CreatingFailsWithoutAParentOrOnADirectory) {
  Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(root_ + "\\missing\\x.txt", 0644);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message().rfind("open " + root_ + "\\missing\\x.txt: ", 0), 0u);
  ASSERT_FALSE(fs_.MakeDirs(root_ + "\\dir"));
  EXPECT_FALSE(fs_.CreateFileWriter(root_ + "\\dir", 0644));
}

TEST_F(Win32FileIoTest, ReadsAtAnyOffset) {
  const std::string path = root_ + "\\archive.zip";
  std::string contents(200000, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i % 251);
  {
    Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(path, 0644);
    ASSERT_TRUE(file);
    ASSERT_FALSE((*file)->Write(contents.data(), contents.size()));
    ASSERT_FALSE((*file)->Close());
  }
  Result<std::unique_ptr<RandomAccessFile>> file = fs_.OpenRandomAccessFile(path);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ((*file)->Size(), contents.size());
  char buffer[1000];
  for (uint64_t offset : {uint64_t{150000}, uint64_t{0}, uint64_t{99999}}) {
    Result<size_t> n = (*file)->ReadAt(offset, buffer, sizeof buffer);
    ASSERT_TRUE(n);
    ASSERT_EQ(*n, sizeof buffer);
    EXPECT_EQ(std::string(buffer, *n), contents.substr(offset, sizeof buffer));
  }
  Result<size_t> tail = (*file)->ReadAt(contents.size() - 10, buffer, sizeof buffer);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, 10u);
  EXPECT_EQ(std::string(buffer, 10), contents.substr(contents.size() - 10));
  Result<size_t> past = (*file)->ReadAt(contents.size() + 5, buffer, sizeof buffer);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, 0u);
  EXPECT_TRUE(ReadFullAt(**file, contents.size() - 10, buffer, 11));

  Result<std::unique_ptr<RandomAccessFile>> missing = fs_.OpenRandomAccessFile(root_ + "\\none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("open " + root_ + "\\none.zip: ", 0), 0u);
}

TEST_F(Win32FileIoTest, AbsolutePaths) {
  wchar_t current[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::string cwd = Narrow(current);
  while (cwd.size() > 3 && cwd.back() == '\\') cwd.pop_back();
  EXPECT_EQ(fs_.Absolute("").value(), cwd);
  EXPECT_EQ(fs_.Absolute(".").value(), cwd);
  EXPECT_EQ(fs_.Absolute("out\\.\\sub\\..").value(), cwd + (cwd.back() == '\\' ? "" : "\\") + "out");
  EXPECT_EQ(fs_.Absolute("C:/orvanto//x/../y/").value(), "C:\\orvanto\\y");
  EXPECT_EQ(fs_.Absolute("C:\\orvanto").value(), "C:\\orvanto");
  EXPECT_EQ(fs_.Absolute("C:\\").value(), "C:\\");
  EXPECT_EQ(fs_.Absolute("\\orvanto").value(), cwd.substr(0, 2) + "\\orvanto");
}

}  // namespace
}  // namespace orvanto

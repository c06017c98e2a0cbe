// Writers, random-access readers, absolute paths, held files and odd names
// of the Windows file system against the real API (run under Wine by the
// tests).
#include <windows.h>
#include <aclapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/directory_security-win32.h"
#include "platform/file_system-win32.h"
#include "platform/tree_removal-win32.h"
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
  void Put(const std::string& path, const std::string& contents) {
    Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(path, 0644);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_FALSE((*file)->Write(contents.data(), contents.size()));
    ASSERT_FALSE((*file)->Close());
  }
  void ExpectRemovedByName(const std::wstring& file_name, const std::wstring& folder_name);
  // Opens the file without sharing it, as an antivirus scanner does.
  static HANDLE Hold(const std::string& path) {
    HANDLE held = CreateFileW(Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(held, INVALID_HANDLE_VALUE) << path;
    return held;
  }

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

TEST_F(Win32FileIoTest, SyncPutsWhatIsBufferedInTheFile) {
  const std::string path = root_ + "\\config.yaml";
  Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(path, 0644);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_FALSE((*file)->Write("abc", 3));  // small: kept in the buffer
  ASSERT_FALSE((*file)->Sync());
  // Seen through a handle of its own while the writer still holds the file.
  HANDLE other = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
  char buffer[8];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(other, buffer, sizeof buffer, &got, nullptr));
  CloseHandle(other);
  EXPECT_EQ(std::string(buffer, got), "abc");
  ASSERT_FALSE((*file)->Write("def", 3));
  ASSERT_FALSE((*file)->Close());
  EXPECT_EQ(ReadBack(path), "abcdef");
  const Status closed = (*file)->Sync();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->message(), "sync " + path + ": 文件已关闭");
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

// A package the administrator names is read through this handle: while it
// is open nobody can open the file for writing, a writer already there
// keeps it from opening, and a rename by someone else leaves the bytes
// read through it as they were.
TEST_F(Win32FileIoTest, AReadingHandleKeepsEveryWriterOut) {
  const std::string path = root_ + "\\named.zip";
  Put(path, "published");
  {
    Result<std::unique_ptr<RandomAccessFile>> file = fs_.OpenRandomAccessFile(path);
    ASSERT_TRUE(file) << file.error().message();
    HANDLE writer = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    const std::string moved = root_ + "\\moved.zip";
    EXPECT_TRUE(MoveFileExW(Widen(path).c_str(), Widen(moved).c_str(), 0));
    std::string bytes((*file)->Size(), '\0');
    EXPECT_FALSE(ReadFullAt(**file, 0, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, "published");
    EXPECT_TRUE(MoveFileExW(Widen(moved).c_str(), Widen(path).c_str(), 0));
  }
  HANDLE writer = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Result<std::unique_ptr<RandomAccessFile>> refused = fs_.OpenRandomAccessFile(path);
  CloseHandle(writer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("open " + path + ": ", 0), 0u) << refused.error().message();
}

// The temporary package: made new, never over what was left at its name,
// read back as written, refused to every other writer, deleter and mover
// while it is held, and gone with its handle.
TEST_F(Win32FileIoTest, AHeldFileIsOursAloneUntilItGoes) {
  const std::string planted = root_ + "\\planted.zip";
  Put(planted, "planted by someone else");
  EXPECT_FALSE(fs_.CreateHeldFile(planted));
  EXPECT_EQ(ReadBack(planted), "planted by someone else");
  const std::string path = root_ + "\\安装包.zip";
  Result<std::unique_ptr<HeldFile>> held = fs_.CreateHeldFile(path);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ((*held)->Size(), 0u);
  const std::string big(2 << 20, 'b');
  ASSERT_FALSE((*held)->Append("abc", 3));
  ASSERT_FALSE((*held)->Append(big.data(), big.size()));
  EXPECT_EQ((*held)->Size(), 3 + big.size());
  std::string back(3 + big.size(), '\0');
  ASSERT_FALSE(ReadFullAt(**held, 0, back.data(), back.size()));
  EXPECT_EQ(back, "abc" + big);

  // Another program may read it, but neither append to it nor remove it.
  const std::wstring wide = Widen(path);
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE reader = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  HANDLE appender = CreateFileW(wide.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(appender, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (appender != INVALID_HANDLE_VALUE) CloseHandle(appender);
  EXPECT_FALSE(DeleteFileW(wide.c_str()));
  EXPECT_FALSE(MoveFileExW(wide.c_str(), Widen(root_ + "\\moved.zip").c_str(), 0));
  EXPECT_EQ((*held)->Size(), 3 + big.size());

  ASSERT_FALSE((*held)->Truncate());
  EXPECT_EQ((*held)->Size(), 0u);
  ASSERT_FALSE((*held)->Append("x", 1));
  char x = 0;
  EXPECT_EQ(*(*held)->ReadAt(0, &x, 1), 1u);
  EXPECT_EQ(x, 'x');
  held->reset();
  EXPECT_EQ(Attributes(path), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32FileIoTest, AHeldFileIsNeverMadeOverADirectory) {
  const std::string path = root_ + "\\package.zip";
  ASSERT_FALSE(fs_.MakeDirs(path));
  EXPECT_FALSE(fs_.CreateHeldFile(path));
  EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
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

using Clock = std::chrono::steady_clock;

TEST_F(Win32FileIoTest, AFileHeldForAMomentIsWaitedFor) {
  const std::string target = root_ + "\\hbbs.exe";
  struct Case {
    std::string name;
    std::function<Status()> run;
    std::string after;  // the target's bytes afterwards; empty: gone
  } cases[] = {
      {"create",
       [&]() -> Status {
         Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(target, 0644);
         if (!file) return file.error();
         if (Status written = (*file)->Write("new", 3)) return written;
         return (*file)->Close();
       },
       "new"},
      {"replace",
       [&]() -> Status {
         Put(root_ + "\\fresh", "new");
         return fs_.MoveFileOver(root_ + "\\fresh", target);
       },
       "new"},
      {"delete", [&] { return fs_.RemoveFile(target); }, ""},
      {"open for reading",
       [&]() -> Status {
         Result<std::unique_ptr<RandomAccessFile>> file = fs_.OpenRandomAccessFile(target);
         return file ? Status() : Status(file.error());
       },
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(target, "old");
    HANDLE held = Hold(target);
    std::thread release([held] {
      Sleep(1000);
      CloseHandle(held);
    });
    const Clock::time_point start = Clock::now();
    const Status status = c.run();
    const Clock::duration took = Clock::now() - start;
    release.join();
    EXPECT_FALSE(status) << status->message();
    EXPECT_GE(took, std::chrono::milliseconds(900));  // the hold was real
    if (c.after.empty()) {
      EXPECT_EQ(fs_.Kind(target).value(), PathKind::kMissing);
    } else {
      EXPECT_EQ(ReadBack(target), c.after);
    }
  }
}

TEST_F(Win32FileIoTest, AFileHeldLongerFailsWithTheSystemsReasonAfterAFewSeconds) {
  const std::string target = root_ + "\\hbbs.exe";
  Put(target, "old");
  HANDLE held = Hold(target);
  const Clock::time_point start = Clock::now();
  const Status removed = fs_.RemoveFile(target);
  const Status replaced = WriteWholeFile(fs_, target, "new", 0644);
  const Clock::duration took = Clock::now() - start;
  CloseHandle(held);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->message(), "remove " + target + ": " + SystemErrorText(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(replaced);
  // Renaming over an open file is refused as a denied access.
  const std::string rename = "rename " + target + ".orvanto-new " + target + ": ";
  EXPECT_THAT(replaced->message(), ::testing::AnyOf(rename + SystemErrorText(ERROR_ACCESS_DENIED),
                                                    rename + SystemErrorText(ERROR_SHARING_VIOLATION)));
  // Each gave up after about 3 s.
  EXPECT_GE(took, std::chrono::milliseconds(5500));
  EXPECT_LT(took, std::chrono::milliseconds(9000));
  EXPECT_EQ(ReadBack(target), "old");
  EXPECT_EQ(fs_.ListDir(root_).value(), std::vector<std::string>{"hbbs.exe"});
}

TEST_F(Win32FileIoTest, WriteWholeFileReplacesTheFileWithItsMode) {
  const std::string target = root_ + "\\config.yaml";
  Put(target, std::string(100000, 'o'));
  ASSERT_FALSE(WriteWholeFile(fs_, target, "short", 0444));
  EXPECT_EQ(ReadBack(target), "short");
  EXPECT_TRUE(Attributes(target) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(fs_.ListDir(root_).value(), std::vector<std::string>{"config.yaml"});
}

TEST_F(Win32FileIoTest, WriteWholeFileLeavesThePendingNameItDidNotMake) {
  const std::string target = root_ + "\\config.yaml";
  Put(target, "old");
  ASSERT_FALSE(fs_.MakeDirs(target + ".orvanto-new"));
  const Clock::time_point start = Clock::now();
  const Status failed = WriteWholeFile(fs_, target, "new", 0644);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));  // a directory is not waited for
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "open " + target + ".orvanto-new: " + SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadBack(target), "old");
  EXPECT_EQ(fs_.Kind(target + ".orvanto-new").value(), PathKind::kDirectory);
}

TEST_F(Win32FileIoTest, OnlyAFileIsRemovedAsAFileAndADirectoryAtOnceRefused) {
  ASSERT_FALSE(fs_.MakeDirs(root_ + "\\hbbs.exe"));
  Put(root_ + "\\hbbr.exe", "");
  const Clock::time_point start = Clock::now();
  const Status kept = RemoveRegularFile(fs_, root_ + "\\hbbs.exe");
  const Status refused = fs_.RemoveFile(root_ + "\\hbbs.exe");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->message(), "remove " + root_ + "\\hbbs.exe: 这是一个目录，不是文件");
  EXPECT_TRUE(refused);
  EXPECT_EQ(fs_.Kind(root_ + "\\hbbs.exe").value(), PathKind::kDirectory);

  EXPECT_FALSE(RemoveRegularFile(fs_, root_ + "\\hbbr.exe"));
  EXPECT_EQ(fs_.Kind(root_ + "\\hbbr.exe").value(), PathKind::kMissing);
  EXPECT_FALSE(RemoveRegularFile(fs_, root_ + "\\hbbr.exe"));  // missing: no error
}

// Emptying and removing a tree work on the names Windows lists, and these
// names are a file's and a folder's (holding a file) in a directory.
void Win32FileIoTest::ExpectRemovedByName(const std::wstring& file_name, const std::wstring& folder_name) {
  const std::string dir = root_ + "\\names";
  const std::wstring wide = Widen(dir) + L"\\";
  const auto make = [&] {
    ASSERT_FALSE(fs_.MakeDirs(dir));
    HANDLE file = CreateFileW((wide + file_name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
    CloseHandle(file);
    ASSERT_TRUE(CreateDirectoryW((wide + folder_name).c_str(), nullptr)) << SystemErrorText(GetLastError());
    file = CreateFileW((wide + folder_name + L"\\inner.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                       nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
    CloseHandle(file);
    ASSERT_EQ(fs_.ListDir(dir).value().size(), 2u);
  };

  make();
  ASSERT_FALSE(fs_.EmptyDir(dir));
  EXPECT_EQ(fs_.ListDir(dir).value(), std::vector<std::string>{});
  make();
  ASSERT_FALSE(RemoveAll(fs_, dir));
  EXPECT_EQ(fs_.Kind(dir).value(), PathKind::kMissing);
}

TEST_F(Win32FileIoTest, NamesBeyondTheBasicPlaneAreRemoved) {
  ExpectRemovedByName(L"\U0001F600 服务.exe", L"\U00020000 数据");
}

TEST_F(Win32FileIoTest, NamesWithoutAUtf8FormAreRemoved) {
  // An unpaired high surrogate in a file's name, an unpaired low one in a
  // folder's: Windows takes them, and such names narrow to U+FFFD, a name
  // that is not there.
  const std::wstring file_name = std::wstring(L"a") + wchar_t{0xD800} + L".txt";
  const std::wstring folder_name = wchar_t{0xDC00} + std::wstring(L"dir");
  const std::wstring probe = Widen(root_) + L"\\" + file_name;
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    GTEST_SKIP() << "this file system refuses unpaired surrogates: " << SystemErrorText(GetLastError());
  CloseHandle(file);
  DeleteFileW(probe.c_str());
  ExpectRemovedByName(file_name, folder_name);
}

// A backup agent or scanner that lets others delete the file it reads:
// the file goes from under it, and its directory with it. Windows 10 takes
// the name away at once; where the name stays until the holder lets go
// (Windows before 10 1709, FAT, Wine), the directory is waited for.
TEST_F(Win32FileIoTest, AFileHeldWithDeleteSharingGoesWithItsDirectory) {
  const std::string dir = root_ + "\\dir";
  struct Case {
    std::string name;
    std::function<Status()> remove;
  } cases[] = {
      {"tree", [&] { return fs_.RemoveTree(dir); }},
      {"emptying", [&] { return fs_.EmptyDir(root_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(fs_.MakeDirs(dir + "\\sub"));
    Put(dir + "\\sub\\hbbs.exe", "held");
    ASSERT_TRUE(fs_.CreateFileWriter(dir + "\\sub\\read-only.txt", 0444));
    HANDLE held = CreateFileW(Widen(dir + "\\sub\\hbbs.exe").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
    std::thread release([held] {
      Sleep(1000);
      CloseHandle(held);
    });
    const Status removed = c.remove();
    release.join();
    EXPECT_FALSE(removed) << removed->message();
    EXPECT_EQ(fs_.Kind(dir).value(), PathKind::kMissing);
  }
}

TEST_F(Win32FileIoTest, FileLinksAreRemovedNotFollowed) {
  Put(root_ + "\\target.txt", "kept");
  const std::string link = root_ + "\\dir\\link.txt";
  ASSERT_FALSE(fs_.MakeDirs(root_ + "\\dir"));
  if (!CreateSymbolicLinkW(Widen(link).c_str(), Widen(root_ + "\\target.txt").c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "no file links here: " << SystemErrorText(GetLastError());
  // Wine makes a link it cannot then look at.
  if (fs_.Kind(link).value() != PathKind::kLink) GTEST_SKIP() << "links are not reparse points here";
  ASSERT_FALSE(RemoveAll(fs_, root_ + "\\dir"));
  EXPECT_EQ(fs_.Kind(root_ + "\\dir").value(), PathKind::kMissing);
  EXPECT_EQ(ReadBack(root_ + "\\target.txt"), "kept");
}

// Opens through Windows, then lets a test act as another program would
// between the opening of the top and everything after.
class SwappingOpener : public EntryOpener {
 public:
  explicit SwappingOpener(std::function<void()> after_open) : after_open_(std::move(after_open)) {}
  Result<std::unique_ptr<OpenEntry>> Open(std::string_view path, Purpose purpose) override {
    Result<std::unique_ptr<OpenEntry>> opened = real_.Open(path, purpose);
    after_open_();
    return opened;
  }

 private:
  Win32EntryOpener real_;
  std::function<void()> after_open_;
};

// Once the folder is open, someone moves it away and puts another with the
// same names in its place (where Windows has junctions, one to a folder of
// theirs could stand there; Wine has none). What was opened is removed or
// emptied wherever it went; what took its name is never touched.
TEST_F(Win32FileIoTest, RemovalWorksOnTheFolderItOpenedWhateverTakesItsName) {
  // Wine finds what a handle holds by the name it was opened with, so a
  // folder moved away is, to Wine, whatever now has its old name.
  if (UnderWine()) GTEST_SKIP() << "Wine follows a handle's old name";
  const std::string dir = root_ + "\\tree";
  const std::string moved = root_ + "\\moved";
  const auto fill = [&](const std::string& folder, const std::string& mark) {
    ASSERT_FALSE(fs_.MakeDirs(folder + "\\sub\\deeper"));
    Put(folder + "\\file.txt", mark);
    Put(folder + "\\sub\\inner.txt", mark);
    ASSERT_TRUE(fs_.CreateFileWriter(folder + "\\sub\\deeper\\read-only.txt", 0444));
  };
  struct Case {
    std::string name;
    std::function<Status(EntryOpener&)> run;
    bool kept;  // the folder opened stays, emptied
  } cases[] = {
      {"tree", [&](EntryOpener& opener) { return RemoveTreeThroughHandles(opener, dir); }, false},
      {"emptying", [&](EntryOpener& opener) { return EmptyDirThroughHandles(opener, dir); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(dir, "ours");
    SwappingOpener opener([&] {
      ASSERT_TRUE(MoveFileExW(Widen(dir).c_str(), Widen(moved).c_str(), 0)) << SystemErrorText(GetLastError());
      fill(dir, "theirs");
    });
    const Status status = c.run(opener);
    EXPECT_FALSE(status) << status->message();
    EXPECT_EQ(ReadBack(dir + "\\file.txt"), "theirs");
    EXPECT_EQ(ReadBack(dir + "\\sub\\inner.txt"), "theirs");
    EXPECT_EQ(fs_.Kind(dir + "\\sub\\deeper\\read-only.txt").value(), PathKind::kFile);
    if (c.kept) {
      EXPECT_EQ(fs_.ListDir(moved).value(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(fs_.Kind(moved).value(), PathKind::kMissing);
    }
    ASSERT_FALSE(fs_.RemoveTree(dir));
    ASSERT_FALSE(fs_.RemoveTree(moved));
  }
}

// Where directory links can be made (not under Wine 8): one inside a tree
// goes as the link, and one named for emptying is refused.
TEST_F(Win32FileIoTest, DirectoryLinksAreRemovedNotFollowedAndNeverEmptied) {
  const std::string target = root_ + "\\target";
  ASSERT_FALSE(fs_.MakeDirs(target));
  Put(target + "\\theirs.txt", "theirs");
  ASSERT_FALSE(fs_.MakeDirs(root_ + "\\dir"));
  const std::string link = root_ + "\\dir\\link";
  CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (fs_.Kind(link).value() != PathKind::kLink) GTEST_SKIP() << "no directory links here";
  const Status refused = fs_.EmptyDir(link);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "open " + link + ": 这是一个链接，不是目录");
  ASSERT_FALSE(fs_.RemoveTree(root_ + "\\dir"));
  EXPECT_EQ(fs_.Kind(root_ + "\\dir").value(), PathKind::kMissing);
  EXPECT_EQ(ReadBack(target + "\\theirs.txt"), "theirs");
}

TEST_F(Win32FileIoTest, EmptyingGoesInNameOrderAndStopsAtAHeldFile) {
  for (const char* name : {"c.txt", "a.txt", "b.txt", "d.txt"}) Put(root_ + "\\" + name, "");
  ASSERT_FALSE(fs_.MakeDirs(root_ + "\\a.dir\\sub"));
  HANDLE held = Hold(root_ + "\\c.txt");
  const Status failed = fs_.EmptyDir(root_);
  CloseHandle(held);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "remove " + root_ + "\\c.txt: " + SystemErrorText(ERROR_SHARING_VIOLATION));
  std::vector<std::string> left = fs_.ListDir(root_).value();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"c.txt", "d.txt"}));
}

// Made where nothing is, with its security from its first moment; anything
// already there is refused, as its security is someone else's.
TEST_F(Win32FileIoTest, AnAdminOnlyDirectoryIsMadeOnlyWhereNothingIs) {
  const std::string dir = root_ + "\\new\\orvanto";
  ASSERT_FALSE(fs_.MakeAdminOnlyDirectory(dir));  // its parent made on the way
  EXPECT_EQ(fs_.Kind(dir).value(), PathKind::kDirectory);
  Result<DirectorySecurity> security = fs_.ReadDirectorySecurity(dir);
  ASSERT_TRUE(security) << security.error().message();
  if (UnderWine()) {
    // Wine keeps no descriptor: it turns the one given into Unix mode bits
    // and reads back one made of them. Everyone (S-1-1-0) is kept out of
    // the new directory, not out of one made plainly.
    const auto everyone = [](const DirectorySecurity& s) {
      return std::count_if(s.entries.begin(), s.entries.end(),
                           [](const AccessEntry& entry) { return entry.trustee == "S-1-1-0"; });
    };
    EXPECT_EQ(everyone(*security), 0);
    EXPECT_GT(everyone(fs_.ReadDirectorySecurity(root_ + "\\new").value()), 0);
  } else {
    EXPECT_EQ(*security, AdminOnlySecurity());
  }

  Put(root_ + "\\file", "");
  for (const std::string& taken : {dir, root_ + "\\file"}) {
    const Status refused = fs_.MakeAdminOnlyDirectory(taken);
    ASSERT_TRUE(refused) << taken;
    EXPECT_EQ(refused->message(), "mkdir " + taken + ": " + SystemErrorText(ERROR_ALREADY_EXISTS));
  }
  EXPECT_EQ(fs_.Kind(root_ + "\\file").value(), PathKind::kFile);
}

TEST_F(Win32FileIoTest, SecurityIsReadOfDirectoriesAlone) {
  Put(root_ + "\\file", "");
  const std::string missing = root_ + "\\missing";
  Result<DirectorySecurity> security = fs_.ReadDirectorySecurity(missing);
  ASSERT_FALSE(security);
  EXPECT_EQ(security.error().message(), "security " + missing + ": " + SystemErrorText(ERROR_FILE_NOT_FOUND));
  security = fs_.ReadDirectorySecurity(root_ + "\\file");
  ASSERT_FALSE(security);
  EXPECT_EQ(security.error().message(), "security " + root_ + "\\file: " + SystemErrorText(ERROR_DIRECTORY));
  security = fs_.ReadDirectorySecurity(root_);
  ASSERT_TRUE(security) << security.error().message();
  EXPECT_FALSE(security->owner.empty());
  EXPECT_FALSE(security->entries.empty());
}

TEST_F(Win32FileIoTest, MakeDirMakesOneLevelAndTakesAnExistingDirectory) {
  const std::string dir = root_ + "\\bin";
  EXPECT_FALSE(fs_.MakeDir(dir));
  EXPECT_FALSE(fs_.MakeDir(dir));
  EXPECT_EQ(fs_.Kind(dir).value(), PathKind::kDirectory);
  Put(root_ + "\\file", "");
  const Status file = fs_.MakeDir(root_ + "\\file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->message(), "mkdir " + root_ + "\\file: " + SystemErrorText(ERROR_ALREADY_EXISTS));
  const Status deep = fs_.MakeDir(root_ + "\\a\\b");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->message(), "mkdir " + root_ + "\\a\\b: " + SystemErrorText(ERROR_PATH_NOT_FOUND));
}

// Where links can be made (Windows; Wine 8's CreateSymbolicLinkW makes
// none): no write goes through one, and no directory's security is read
// through one.
TEST_F(Win32FileIoTest, LinksAreNotWrittenThrough) {
  const std::string target = root_ + "\\target";
  ASSERT_FALSE(fs_.MakeDirs(target));
  Put(target + "\\theirs.txt", "theirs");
  const std::string dir_link = root_ + "\\bin";
  const std::string file_link = root_ + "\\hbbs.exe";
  const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  CreateSymbolicLinkW(Widen(dir_link).c_str(), Widen(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged);
  CreateSymbolicLinkW(Widen(file_link).c_str(), Widen(target + "\\theirs.txt").c_str(), unprivileged);
  if (fs_.Kind(dir_link).value() != PathKind::kLink || fs_.Kind(file_link).value() != PathKind::kLink)
    GTEST_SKIP() << "no symbolic links here";
  const std::string refused = ": 这是一个链接，不会经由它写入";
  const Status made = fs_.MakeDir(dir_link);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message(), "mkdir " + dir_link + refused);
  Result<std::unique_ptr<FileWriter>> file = fs_.CreateFileWriter(file_link, 0644);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "open " + file_link + refused);
  EXPECT_EQ(ReadBack(target + "\\theirs.txt"), "theirs");
  Result<DirectorySecurity> security = fs_.ReadDirectorySecurity(dir_link);
  ASSERT_FALSE(security);
  EXPECT_EQ(security.error().message(), "security " + dir_link + ": 这是一个链接，不是目录");
}

// The log's bytes are the system's as soon as Write returns: another open
// reads them while the writer still holds the file, before any Sync or Close.
TEST_F(Win32FileIoTest, ALogIsReadableAsItIsWritten) {
  const std::string path = root_ + "\\安装.log";
  Result<std::unique_ptr<FileWriter>> log = fs_.CreateLogWriter(path);
  ASSERT_TRUE(log) << log.error().message();
  ASSERT_FALSE((*log)->Write("第一行\r\n", 11));
  HANDLE reader = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
  char buffer[64];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "第一行\r\n");
  ASSERT_FALSE((*log)->Write("2\r\n", 3));
  EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "2\r\n");
  // Reading is shared; writing and deleting are not.
  HANDLE writer = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  CloseHandle(reader);
  EXPECT_FALSE((*log)->Sync());
  ASSERT_FALSE((*log)->Close());
  EXPECT_FALSE((*log)->Close());
  EXPECT_EQ(ReadBack(path), "第一行\r\n2\r\n");
  const Status closed = (*log)->Write("x", 1);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->message(), "write " + path + ": 文件已关闭");
}

// A log is always a new file: not one that is there, open or not, nor a
// directory, nor a missing folder.
TEST_F(Win32FileIoTest, ALogIsNeverMadeOverAnything) {
  const std::string path = root_ + "\\install.log";
  Result<std::unique_ptr<FileWriter>> first = fs_.CreateLogWriter(path);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_FALSE((*first)->Write("first", 5));
  Result<std::unique_ptr<FileWriter>> while_open = fs_.CreateLogWriter(path);
  ASSERT_FALSE(while_open);
  EXPECT_EQ(while_open.error().message(), "open " + path + ": " + SystemErrorText(ERROR_FILE_EXISTS));
  ASSERT_FALSE((*first)->Close());
  EXPECT_FALSE(fs_.CreateLogWriter(path));
  EXPECT_EQ(ReadBack(path), "first");

  ASSERT_FALSE(fs_.MakeDir(root_ + "\\dir"));
  EXPECT_FALSE(fs_.CreateLogWriter(root_ + "\\dir"));
  EXPECT_EQ(fs_.Kind(root_ + "\\dir").value(), PathKind::kDirectory);
  Result<std::unique_ptr<FileWriter>> no_folder = fs_.CreateLogWriter(root_ + "\\missing\\install.log");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message(),
            "open " + root_ + "\\missing\\install.log: " + SystemErrorText(ERROR_PATH_NOT_FOUND));
}

// Where links can be made (not under Wine 8): a link at the log's name,
// to a file or to nowhere, is refused and what it names is left alone.
TEST_F(Win32FileIoTest, ALogIsNeverWrittenThroughALink) {
  Put(root_ + "\\theirs.txt", "theirs");
  const std::string to_file = root_ + "\\to-file.log";
  const std::string to_nowhere = root_ + "\\to-nowhere.log";
  const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  CreateSymbolicLinkW(Widen(to_file).c_str(), Widen(root_ + "\\theirs.txt").c_str(), unprivileged);
  CreateSymbolicLinkW(Widen(to_nowhere).c_str(), Widen(root_ + "\\made.txt").c_str(), unprivileged);
  if (fs_.Kind(to_file).value() != PathKind::kLink || fs_.Kind(to_nowhere).value() != PathKind::kLink)
    GTEST_SKIP() << "no symbolic links here";
  for (const std::string& link : {to_file, to_nowhere}) {
    Result<std::unique_ptr<FileWriter>> log = fs_.CreateLogWriter(link);
    ASSERT_FALSE(log) << link;
    EXPECT_EQ(log.error().message(), "open " + link + ": " + SystemErrorText(ERROR_FILE_EXISTS));
    EXPECT_EQ(fs_.Kind(link).value(), PathKind::kLink);
  }
  EXPECT_EQ(ReadBack(root_ + "\\theirs.txt"), "theirs");
  EXPECT_EQ(fs_.Kind(root_ + "\\made.txt").value(), PathKind::kMissing);
}

// The owner and entries of the file itself, read through a handle that
// opens a link as the link.
Result<DirectorySecurity> SecurityOfFile(const std::string& path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error("open " + path + ": " + SystemErrorText(GetLastError()));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &descriptor);
  CloseHandle(file);
  if (code) return Error("security " + path + ": " + SystemErrorText(code));
  Result<DirectorySecurity> security = DescribeSecurityDescriptor(descriptor);
  LocalFree(descriptor);
  return security;
}

long EntriesForEveryone(const DirectorySecurity& security) {
  return std::count_if(security.entries.begin(), security.entries.end(),
                       [](const AccessEntry& entry) { return entry.trustee == "S-1-1-0"; });
}

// Made where nothing was, and where a file was, whatever that file held or
// whatever its attribute: the new log holds exactly what was written to it,
// readable by others while it grows, and has its own security from its
// first moment.
TEST_F(Win32FileIoTest, AnAdminOnlyLogIsMadeAfreshWhereNothingOrAFileWas) {
  const struct {
    const char* name;
    const char* old;  // nullptr: nothing there
    uint32_t mode;
  } cases[] = {
      {"missing.log", nullptr, 0},
      {"安装.log", "old bytes, many more of them than the new log has", 0644},
      {"read-only.log", "old and read-only", 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "\\" + c.name;
    if (c.old != nullptr) {
      Result<std::unique_ptr<FileWriter>> old = fs_.CreateFileWriter(path, c.mode);
      ASSERT_TRUE(old) << old.error().message();
      ASSERT_FALSE((*old)->Write(c.old, strlen(c.old)));
      ASSERT_FALSE((*old)->Close());
    }
    Result<std::unique_ptr<FileWriter>> log = fs_.ReplaceWithAdminOnlyLog(path);
    ASSERT_TRUE(log) << log.error().message();
    ASSERT_FALSE((*log)->Write("新的\r\n", 8));
    // Written through to the system: another handle reads it before any
    // Close; writing stays the log's alone.
    HANDLE reader = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
    char buffer[64];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
    CloseHandle(reader);
    EXPECT_EQ(std::string(buffer, got), "新的\r\n");
    HANDLE writer = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    ASSERT_FALSE((*log)->Write("2\r\n", 3));
    ASSERT_FALSE((*log)->Close());
    EXPECT_EQ(ReadBack(path), "新的\r\n2\r\n");
    EXPECT_FALSE(Attributes(path) & FILE_ATTRIBUTE_READONLY);

    Result<DirectorySecurity> security = SecurityOfFile(path);
    ASSERT_TRUE(security) << security.error().message();
    if (UnderWine()) {
      // Wine keeps no descriptor: it turns the one given into Unix mode
      // bits and reads back one made of them. Everyone is kept out of the
      // log, not out of one made plainly.
      EXPECT_EQ(EntriesForEveryone(*security), 0);
      const std::string plain = root_ + "\\plain-" + c.name;
      ASSERT_TRUE(fs_.CreateLogWriter(plain));
      EXPECT_GT(EntriesForEveryone(SecurityOfFile(plain).value()), 0);
    } else {
      EXPECT_EQ(*security, AdminOnlyFileSecurity());
    }
  }
}

// A directory of that name, empty or not, is refused and kept with what it
// holds; without its folder nothing is made, and the error names the path.
TEST_F(Win32FileIoTest, AnAdminOnlyLogIsNeverMadeOverADirectoryOrWithoutItsFolder) {
  const std::string dir = root_ + "\\install.log";
  const std::string empty = root_ + "\\empty.log";
  ASSERT_FALSE(fs_.MakeDir(dir));
  ASSERT_FALSE(fs_.MakeDir(empty));
  Put(dir + "\\inside.txt", "inside");
  const struct {
    std::string path;
    DWORD code;
  } cases[] = {
      {dir, ERROR_ACCESS_DENIED},
      {empty, ERROR_ACCESS_DENIED},
      {root_ + "\\missing\\install.log", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    Result<std::unique_ptr<FileWriter>> log = fs_.ReplaceWithAdminOnlyLog(c.path);
    ASSERT_FALSE(log) << c.path;
    EXPECT_EQ(log.error().message(), "open " + c.path + ": " + SystemErrorText(c.code));
  }
  EXPECT_EQ(fs_.Kind(dir).value(), PathKind::kDirectory);
  EXPECT_EQ(ReadBack(dir + "\\inside.txt"), "inside");
  EXPECT_EQ(fs_.Kind(empty).value(), PathKind::kDirectory);
  EXPECT_EQ(fs_.Kind(root_ + "\\missing").value(), PathKind::kMissing);
}

// The log of a run still going (its writer shares no deleting) is not taken
// from it: the hold is waited for, then the replacing fails and the old log
// goes on as it was.
TEST_F(Win32FileIoTest, AnAdminOnlyLogNeverTakesTheNameOfALogStillWritten) {
  const std::string path = root_ + "\\install.log";
  Result<std::unique_ptr<FileWriter>> running = fs_.CreateLogWriter(path);
  ASSERT_TRUE(running) << running.error().message();
  ASSERT_FALSE((*running)->Write("running", 7));
  Result<std::unique_ptr<FileWriter>> log = fs_.ReplaceWithAdminOnlyLog(path);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().message(), "remove " + path + ": " + SystemErrorText(ERROR_SHARING_VIOLATION));
  ASSERT_FALSE((*running)->Write(", still", 7));
  ASSERT_FALSE((*running)->Close());
  EXPECT_EQ(ReadBack(path), "running, still");
}

// Where links can be made (not under Wine 8, whose CreateSymbolicLinkW
// makes none): a link at the log's name, to a file, to a directory or to
// nowhere, is removed as the link and the log made in its place; what a
// link pointed to is left as it was.
TEST_F(Win32FileIoTest, AnAdminOnlyLogReplacesALinkNeverWhatItPointsTo) {
  Put(root_ + "\\theirs.txt", "theirs");
  ASSERT_FALSE(fs_.MakeDirs(root_ + "\\their-dir"));
  Put(root_ + "\\their-dir\\inside.txt", "inside");
  const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const struct {
    std::string link;
    std::string target;
    DWORD flags;
  } cases[] = {
      {root_ + "\\to-file.log", root_ + "\\theirs.txt", unprivileged},
      {root_ + "\\to-dir.log", root_ + "\\their-dir", unprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY},
      {root_ + "\\to-nowhere.log", root_ + "\\made.txt", unprivileged},
  };
  for (const auto& c : cases) {
    CreateSymbolicLinkW(Widen(c.link).c_str(), Widen(c.target).c_str(), c.flags);
    if (fs_.Kind(c.link).value() != PathKind::kLink) GTEST_SKIP() << "no symbolic links here";
  }
  for (const auto& c : cases) {
    Result<std::unique_ptr<FileWriter>> log = fs_.ReplaceWithAdminOnlyLog(c.link);
    ASSERT_TRUE(log) << c.link << ": " << log.error().message();
    ASSERT_FALSE((*log)->Write("log", 3));
    ASSERT_FALSE((*log)->Close());
    EXPECT_EQ(fs_.Kind(c.link).value(), PathKind::kFile) << c.link;
    EXPECT_EQ(ReadBack(c.link), "log");
  }
  EXPECT_EQ(ReadBack(root_ + "\\theirs.txt"), "theirs");
  EXPECT_EQ(ReadBack(root_ + "\\their-dir\\inside.txt"), "inside");
  EXPECT_EQ(fs_.Kind(root_ + "\\made.txt").value(), PathKind::kMissing);
}

// A rename takes the entry whole, directories with what is inside, and
// never replaces what is at the new name.
TEST_F(Win32FileIoTest, RenamesAnEntryNeverOverAnother) {
  Put(root_ + "\\a.txt", "a");
  ASSERT_FALSE(fs_.MakeDirs(root_ + "\\dir\\sub"));
  Put(root_ + "\\dir\\sub\\inner.txt", "inner");
  ASSERT_TRUE(fs_.CreateFileWriter(root_ + "\\dir\\read-only.txt", 0444));

  ASSERT_FALSE(fs_.Rename(root_ + "\\a.txt", root_ + "\\b.txt"));
  EXPECT_EQ(fs_.Kind(root_ + "\\a.txt").value(), PathKind::kMissing);
  EXPECT_EQ(ReadBack(root_ + "\\b.txt"), "a");
  ASSERT_FALSE(fs_.Rename(root_ + "\\dir", root_ + "\\dir.old"));
  EXPECT_EQ(fs_.Kind(root_ + "\\dir").value(), PathKind::kMissing);
  EXPECT_EQ(ReadBack(root_ + "\\dir.old\\sub\\inner.txt"), "inner");
  EXPECT_EQ(fs_.Kind(root_ + "\\dir.old\\read-only.txt").value(), PathKind::kFile);

  const std::string exists = ": " + SystemErrorText(ERROR_ALREADY_EXISTS);
  struct Case {
    std::string from, to, error;
  } refused[] = {
      {root_ + "\\b.txt", root_ + "\\dir.old", "rename " + root_ + "\\b.txt " + root_ + "\\dir.old" + exists},
      {root_ + "\\dir.old", root_ + "\\b.txt", "rename " + root_ + "\\dir.old " + root_ + "\\b.txt" + exists},
      {root_ + "\\missing", root_ + "\\other",
       "rename " + root_ + "\\missing " + root_ + "\\other: " + SystemErrorText(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    const Status status = fs_.Rename(c.from, c.to);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message(), c.error);
  }
  EXPECT_EQ(ReadBack(root_ + "\\b.txt"), "a");
  EXPECT_EQ(ReadBack(root_ + "\\dir.old\\sub\\inner.txt"), "inner");
  EXPECT_EQ(fs_.Kind(root_ + "\\other").value(), PathKind::kMissing);
}

TEST_F(Win32FileIoTest, FreeSpaceOfTheTempVolume) {
  Result<uint64_t> here = fs_.FreeSpace(root_);
  ASSERT_TRUE(here) << here.error().message();
  EXPECT_GT(*here, 0u);
  // A folder still to be made is asked about through its nearest parent.
  Result<uint64_t> later = fs_.FreeSpace(root_ + "\\not\\yet");
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_GT(*later, 0u);
  EXPECT_FALSE(fs_.FreeSpace("Q:\\no-such-drive").ok());
}

// A watch wakes on a file made in its directory, and again on the next
// change, not on one deeper down; a directory that is not there cannot be
// watched.
TEST_F(Win32FileIoTest, AWatchWakesOnChangesInItsDirectory) {
  ASSERT_FALSE(fs_.MakeDirs(root_ + "\\watched\\deeper"));
  Result<std::unique_ptr<DirectoryWatch>> watch = fs_.WatchDirectory(root_ + "\\watched");
  ASSERT_TRUE(watch) << watch.error().message();
  Put(root_ + "\\watched\\deeper\\not-seen.txt", "x");
  Result<bool> quiet = (*watch)->WaitForChange(std::chrono::milliseconds(0));
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_FALSE(*quiet);

  // Made empty first, as the ID server makes its key file.
  HANDLE made = CreateFileW(Widen(root_ + "\\watched\\id_ed25519.pub").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  // The generous timeout only bounds a failure; a working watch returns at once.
  Result<bool> woken = (*watch)->WaitForChange(std::chrono::milliseconds(20000));
  CloseHandle(made);
  ASSERT_TRUE(woken) << woken.error().message();
  EXPECT_TRUE(*woken);
  Put(root_ + "\\watched\\second.txt", "x");
  Result<bool> again = (*watch)->WaitForChange(std::chrono::milliseconds(20000));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(*again);

  Result<std::unique_ptr<DirectoryWatch>> missing = fs_.WatchDirectory(root_ + "\\missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("watch " + root_ + "\\missing: ", 0), 0u) << missing.error().message();
}

// A file is read only while nobody may write it: a handle open for writing
// refuses the read at once, whatever it shares; one open for reading alone
// does not.
TEST_F(Win32FileIoTest, AFileIsReadUnlessSomeoneMayWriteIt) {
  const std::string path = root_ + "\\id_ed25519.pub";
  Put(path, "AAAAkeytext=\n");
  struct Case {
    std::string name;
    DWORD access;
    bool refused;
  } cases[] = {
      {"held for writing", GENERIC_WRITE, true},
      {"held for reading and writing", GENERIC_READ | GENERIC_WRITE, true},
      {"held for reading", GENERIC_READ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE other = CreateFileW(Widen(path).c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Result<std::string> read = fs_.ReadWholeFileUnlessWritten(path);
    CloseHandle(other);
    if (c.refused) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), "open " + path + ": " + SystemErrorText(ERROR_SHARING_VIOLATION));
    } else {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, "AAAAkeytext=\n");
    }
  }
  // Let go, it reads whole; larger than one read, too.
  EXPECT_EQ(fs_.ReadWholeFileUnlessWritten(path).value(), "AAAAkeytext=\n");
  const std::string large(10000, 'k');
  Put(path, large);
  EXPECT_EQ(fs_.ReadWholeFileUnlessWritten(path).value(), large);
  Result<std::string> missing = fs_.ReadWholeFileUnlessWritten(root_ + "\\missing.pub");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + root_ + "\\missing.pub: " + SystemErrorText(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace orvanto

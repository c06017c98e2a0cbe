// The Windows layer against the real API (run under Wine by the tests).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/command_line.h"
#include "platform/console-win32.h"
#include "platform/directory_security-win32.h"
#include "platform/file_system-win32.h"
#include "platform/system-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

TEST(Win32SystemTest, EnvironmentTellsUnsetFromEmpty) {
  Win32System system;
  SetEnvironmentVariableW(L"ORVANTO_TEST_VALUE", L"值 1");
  EXPECT_EQ(system.GetEnv("ORVANTO_TEST_VALUE"), "值 1");
  SetEnvironmentVariableW(L"ORVANTO_TEST_VALUE", L"");
  EXPECT_EQ(system.GetEnv("ORVANTO_TEST_VALUE"), "");
  SetEnvironmentVariableW(L"ORVANTO_TEST_VALUE", nullptr);
  EXPECT_EQ(system.GetEnv("ORVANTO_TEST_VALUE"), std::nullopt);
  const std::wstring long_value(3000, L'x');
  SetEnvironmentVariableW(L"ORVANTO_TEST_VALUE", long_value.c_str());
  EXPECT_EQ(system.GetEnv("ORVANTO_TEST_VALUE")->size(), 3000u);
}

TEST(Win32SystemTest, HostNameAndRandomBytes) {
  Win32System system;
  Result<std::string> name = system.HostName();
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_FALSE(name->empty());

  unsigned char a[16] = {}, b[16] = {};
  ASSERT_FALSE(system.RandomBytes(a, sizeof a));
  ASSERT_FALSE(system.RandomBytes(b, sizeof b));
  EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));
  // A length that is no whole number of the generator's words is filled and not overrun.
  unsigned char odd[9] = {};
  ASSERT_FALSE(system.RandomBytes(odd, 7));
  EXPECT_NE(std::string(odd, odd + 7), std::string(7, '\0'));
  EXPECT_EQ(odd[7], 0);
  EXPECT_EQ(odd[8], 0);
}

TEST(Win32SystemTest, SessionAndSharedDataFolder) {
  Win32System system;
  Result<uint32_t> session = system.SessionId();
  ASSERT_TRUE(session) << session.error().message();
  // Asked of the shell, not of the environment, which whoever starts the
  // installer chooses.
  const std::optional<std::string> saved = system.GetEnv("ProgramData");
  SetEnvironmentVariableW(L"ProgramData", L"C:\\Users\\Public\\planted");
  Result<std::string> dir = system.ProgramDataDir();
  SetEnvironmentVariableW(L"ProgramData", saved ? Widen(*saved).c_str() : nullptr);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_NE(*dir, "C:\\Users\\Public\\planted");
  ASSERT_GT(dir->size(), 3u) << *dir;
  EXPECT_EQ(dir->substr(1, 2), ":\\") << *dir;
  EXPECT_NE(dir->back(), '\\') << *dir;
  const DWORD attributes = GetFileAttributesW(Widen(*dir).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << *dir;
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << *dir;
}

std::string LockName(std::string_view what) {
  return "orvanto-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
}

// Where the lock's name lives under Wine, which has no private namespaces.
std::wstring LockObjectName(std::string_view name) { return L"Global\\" + Widen(name); }

TEST(Win32SystemTest, AMachineLockIsHeldUntilItGoes) {
  Win32System system;
  const std::string name = LockName("lock");
  Result<std::unique_ptr<MachineLock>> first = system.TakeMachineLock(name);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);
  // Within one process as between two: the name exists, so it is held.
  Result<std::unique_ptr<MachineLock>> second = system.TakeMachineLock(name);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr);
  Result<std::unique_ptr<MachineLock>> other = system.TakeMachineLock(LockName("other"));
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_NE(*other, nullptr);
  first->reset();
  Result<std::unique_ptr<MachineLock>> again = system.TakeMachineLock(name);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(*again, nullptr);
}

// What Windows keeps of the lock's security: the protected list declared,
// nothing handed down.
TEST(Win32SystemTest, OnlySystemAndAdministratorsMayOpenTheMachineLock) {
  Win32System system;
  const std::string name = LockName("security");
  Result<std::unique_ptr<MachineLock>> lock = system.TakeMachineLock(name);
  ASSERT_TRUE(lock && *lock != nullptr);
  // The tests run as an administrator.
  HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, LockObjectName(name).c_str());
  ASSERT_NE(mutex, nullptr) << SystemErrorText(GetLastError());
  PSECURITY_DESCRIPTOR kept = nullptr;
  const DWORD code = GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                     nullptr, &kept);
  CloseHandle(mutex);
  ASSERT_EQ(code, 0u) << SystemErrorText(code);
  Result<DirectorySecurity> security = DescribeSecurityDescriptor(kept);
  LocalFree(kept);
  ASSERT_TRUE(security) << security.error().message();
  const uint32_t kMutexAllAccess = 0x1f0001;
  const std::vector<AccessEntry> admins_only = {{AccessEntry::Type::kAllow, "S-1-5-18", kMutexAllAccess, 0},
                                                {AccessEntry::Type::kAllow, "S-1-5-32-544", kMutexAllAccess, 0}};
  EXPECT_TRUE(security->has_entries);
  EXPECT_TRUE(security->protected_entries);
  EXPECT_EQ(security->entries, admins_only);
}

TEST(Win32SystemTest, AMachineLockMadeByOthersIsHeldWhateverItsRules) {
  Win32System system;
  // One that lets nobody in (an empty list): its maker's, say, under another
  // account. Opening it is refused, and that too means it is held.
  const std::string name = LockName("closed");
  PSECURITY_DESCRIPTOR closed = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &closed, nullptr));
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), closed, FALSE};
  HANDLE theirs = CreateMutexW(&attributes, FALSE, LockObjectName(name).c_str());
  LocalFree(closed);
  ASSERT_NE(theirs, nullptr) << SystemErrorText(GetLastError());
  Result<std::unique_ptr<MachineLock>> refused = system.TakeMachineLock(name);
  CloseHandle(theirs);
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(*refused, nullptr);

  // Another kind of object of that name is not ours to take either: a run
  // that went on unlocked beside it would be a second run at once.
  const std::string event_name = LockName("event");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, LockObjectName(event_name).c_str());
  ASSERT_NE(event, nullptr);
  Result<std::unique_ptr<MachineLock>> clash = system.TakeMachineLock(event_name);
  CloseHandle(event);
  ASSERT_TRUE(clash) << clash.error().message();
  EXPECT_EQ(*clash, nullptr);
}

TEST(Win32ProcessesTest, RunsByFullPathAndReportsFailures) {
  Win32System system;
  Win32Processes processes(system);
  EXPECT_FALSE(processes.RunWithConsoleInput("cmd", {"/C", "exit 0"}));

  const Status failed = processes.RunWithConsoleInput("cmd", {"/C", "exit 3"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "exit status 3");

  const Status missing = processes.RunWithConsoleInput("no-such-program-orvanto", {});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(),
            "exec: \"no-such-program-orvanto\": executable file not found in %PATH%");
}

TEST(Win32ProcessesTest, RunCapturesBothStreamsInOrder) {
  Win32System system;
  Win32Processes processes(system);
  const CommandResult run =
      processes.Run("cmd", {"/C", "echo one& echo two 1>&2& echo three& exit 1"});
  EXPECT_EQ(run.output, "one\r\ntwo \r\nthree\r\n");
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->message(), "exit status 1");

  const CommandResult missing = processes.Run("no-such-program-orvanto", {"x"});
  EXPECT_EQ(missing.output, "");
  ASSERT_TRUE(missing.error);
}

TEST(Win32ProcessesTest, RunReadsWhileTheChildWrites) {
  Win32System system;
  Win32Processes processes(system);
  // Far more than a pipe holds: a reader that waited for the exit first
  // would hang here.
  const CommandResult run = processes.Run(
      "cmd", {"/C", "for /L %i in (1,1,40000) do @echo 0123456789012345678901234567890123456789"});
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.output.size(), 40000u * 42u);
}

TEST(Win32ProcessesTest, ArgumentsArriveWhole) {
  Win32System system;
  Win32Processes processes(system);
  // The text after /C reaches cmd as one argument, its blanks intact.
  const CommandResult run = processes.Run("cmd", {"/C", "echo a  b\tc"});
  EXPECT_EQ(run.output, "a  b\tc\r\n");
}

// A handle of any kind, closed at the end.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&&) = delete;
  HANDLE get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// process_probe.exe, built beside this test.
std::string ProbePath() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, size);
  directory.erase(directory.find_last_of(L"\\/") + 1);
  return Narrow(directory + L"process_probe.exe");
}

// The running process_probe started by `parent`, opened for waiting on
// and ending it; null when there is none.
OwnedHandle ProbeStartedBy(DWORD parent) {
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != parent || _wcsicmp(entry.szExeFile, L"process_probe.exe") != 0)
      continue;
    OwnedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    if (process.get() != nullptr && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) return process;
  }
  return OwnedHandle();
}

bool EndsWithin(HANDLE process, DWORD ms) { return WaitForSingleObject(process, ms) == WAIT_OBJECT_0; }

class Win32StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = Narrow(temp) + "orvanto-start-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(Widen(dir_).c_str(), nullptr);
  }
  void TearDown() override { (void)RemoveAll(fs_, dir_); }

  Win32System system_;
  Win32Processes processes_{system_};
  Win32FileSystem fs_;
  std::string dir_;
};

TEST_F(Win32StartTest, RunsTheProgramInItsDirectoryWithItsArguments) {
  const std::string record = dir_ + "\\record.txt";
  Result<std::unique_ptr<ChildProcess>> child =
      processes_.Start(ProbePath(), {"record", record, "a  b", "", "say \"hi\"\\", "中文"}, dir_);
  ASSERT_TRUE(child) << child.error().message();
  // The program was started suspended: it only writes once it was let go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs_.Kind(record).value() == PathKind::kMissing && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Result<std::string> text = ReadWholeFile(fs_, record);
  ASSERT_TRUE(text) << "the program never ran: " << text.error().message();
  EXPECT_EQ(*text, dir_ + "\na  b\n\nsay \"hi\"\\\n中文\n");
}

TEST_F(Win32StartTest, AProgramThatCannotStartIsAnError) {
  struct Case {
    std::string program;
    std::string workdir;
  };
  for (const Case& c : std::vector<Case>{{dir_ + "\\missing.exe", dir_},
                                         {ProbePath(), dir_ + "\\missing"}}) {
    SCOPED_TRACE(c.program + " in " + c.workdir);
    Result<std::unique_ptr<ChildProcess>> child = processes_.Start(c.program, {"sleep"}, c.workdir);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message().rfind("fork/exec " + c.program + ": ", 0), 0u)
        << child.error().message();
    EXPECT_EQ(ProbeStartedBy(GetCurrentProcessId()).get(), nullptr);
  }
}

TEST_F(Win32StartTest, TheProgramEndsWhenTerminatedOrLetGo) {
  for (const bool terminated : {true, false}) {
    SCOPED_TRACE(terminated ? "terminated" : "let go");
    Result<std::unique_ptr<ChildProcess>> child = processes_.Start(ProbePath(), {"sleep"}, dir_);
    ASSERT_TRUE(child) << child.error().message();
    OwnedHandle running = ProbeStartedBy(GetCurrentProcessId());
    ASSERT_NE(running.get(), nullptr);
    if (terminated) {
      (*child)->TerminateAndWait();
      EXPECT_TRUE(EndsWithin(running.get(), 0));
    } else {
      // Dropped without a word, as when the installer fails on the way.
      child.value().reset();
      EXPECT_TRUE(EndsWithin(running.get(), 10000));
    }
    TerminateProcess(running.get(), 1);
  }
}

TEST_F(Win32StartTest, AStarterKilledFromOutsideTakesTheProgramWithIt) {
  // A starter (standing in for the installer) starts the program, says so
  // on its output, and waits; then it is killed, with no chance to clean up.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  OwnedHandle reader(read_end);
  OwnedHandle writer(write_end);
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = startup.hStdError = writer.get();
  std::wstring command_line = Widen(BuildCommandLine(ProbePath(), {"start", ProbePath(), "sleep"}));
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(Widen(ProbePath()).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, Widen(dir_).c_str(), &startup, &info));
  OwnedHandle starter(info.hProcess);
  OwnedHandle starter_thread(info.hThread);
  writer.reset();

  std::string said;
  char c;
  DWORD read = 0;
  while (said.find('\n') == std::string::npos && ReadFile(reader.get(), &c, 1, &read, nullptr) && read == 1)
    said += c;
  ASSERT_EQ(said, "started\n");
  OwnedHandle program = ProbeStartedBy(info.dwProcessId);
  ASSERT_NE(program.get(), nullptr);

  ASSERT_TRUE(TerminateProcess(starter.get(), 1));
  EXPECT_TRUE(EndsWithin(program.get(), 10000)) << "the program outlived its starter";
  TerminateProcess(program.get(), 1);
}

// A program past Run's limit ends, and so does the copy of itself it started
// to hold the output open, whether the program itself is still running or
// has left only the copy behind.
TEST_F(Win32StartTest, RunEndsAProgramPastItsLimitWithWhatItStarted) {
  Win32Processes processes(system_, std::chrono::seconds(2));
  for (const bool program_exits : {false, true}) {
    SCOPED_TRACE(program_exits ? "the program exits, its copy holds the output" : "the program hangs");
    std::vector<std::string> args = {"hold"};
    if (program_exits) args.push_back("exit");
    const auto start = std::chrono::steady_clock::now();
    const CommandResult run = processes.Run(ProbePath(), args);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->message(), ProbePath() + " 运行超过 2 秒，已终止");
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(8));
    // What it printed before the limit comes back too.
    unsigned long program = 0, copy = 0;
    ASSERT_EQ(sscanf(run.output.c_str(), "%lu %lu\n", &program, &copy), 2) << run.output;
    for (const unsigned long id : {program, copy}) {
      OwnedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
      if (process.get() == nullptr) continue;  // gone altogether
      EXPECT_TRUE(EndsWithin(process.get(), 5000)) << "process " << id << " outlived the limit";
      TerminateProcess(process.get(), 1);
    }
  }
}

// A program that never stops writing never leaves a read waiting for it:
// it is ended at the limit all the same, and of its flood only the first
// bytes are kept.
TEST_F(Win32StartTest, RunEndsAProgramThatNeverStopsWritingAndKeepsTheStartOfItsOutput) {
  const size_t cap = 64 * 1024;
  Win32Processes processes(system_, std::chrono::seconds(1), cap);
  const CommandResult run = processes.Run(ProbePath(), {"flood"});
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->message(), ProbePath() + " 运行超过 1 秒，已终止");
  ASSERT_EQ(run.output.size(), cap);
  const std::string line = "0123456789012345678901234567890123456789\n";
  EXPECT_EQ(run.output.substr(0, 3 * line.size()), line + line + line);
  OwnedHandle left = ProbeStartedBy(GetCurrentProcessId());
  if (left.get() != nullptr) {
    EXPECT_TRUE(EndsWithin(left.get(), 5000)) << "the flood outlived the limit";
    TerminateProcess(left.get(), 1);
  }
}

// Waits until `path` exists, for a program started without waiting.
bool AppearsWithin(FileSystem& fs, const std::string& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs.Kind(path).value() == PathKind::kMissing) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What a probe wrote into `path`, or why there is nothing.
std::string Recorded(FileSystem& fs, const std::string& path) {
  Result<std::string> text = ReadWholeFile(fs, path);
  return text ? *text : "nothing: " + text.error().message();
}

// A handle that the installer made inheritable for a purpose of its own
// reaches none of the programs it starts, whichever way it starts them: the
// probe sets the event if it has the handle.
TEST_F(Win32StartTest, OnlyTheStandardStreamsAreInherited) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle event(CreateEventW(&inherit, TRUE, FALSE, nullptr));
  ASSERT_NE(event.get(), nullptr);
  const std::string value = std::to_string(reinterpret_cast<uintptr_t>(event.get()));
  const auto args = [&](const std::string& record) { return std::vector<std::string>{"inherits", value, record}; };

  // Started as programs were before, inheriting every inheritable handle,
  // the probe does set it: the test can tell.
  {
    const std::string record = dir_ + "\\everything.txt";
    std::wstring command_line = Widen(BuildCommandLine(ProbePath(), args(record)));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(Widen(ProbePath()).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
    OwnedHandle process(info.hProcess);
    OwnedHandle thread(info.hThread);
    ASSERT_TRUE(EndsWithin(process.get(), 20000));
    EXPECT_EQ(Recorded(fs_, record), "tried\n");
    ASSERT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    ResetEvent(event.get());
  }

  struct Case {
    std::string name;
    std::function<void(const std::string& record)> start;
  } cases[] = {
      {"Run",
       [&](const std::string& record) {
         const CommandResult run = processes_.Run(ProbePath(), args(record));
         EXPECT_FALSE(run.error) << run.output;
       }},
      {"RunWithConsoleInput",
       [&](const std::string& record) { EXPECT_FALSE(processes_.RunWithConsoleInput(ProbePath(), args(record))); }},
      {"Start",
       [&](const std::string& record) {
         Result<std::unique_ptr<ChildProcess>> child = processes_.Start(ProbePath(), args(record), dir_);
         ASSERT_TRUE(child) << child.error().message();
         EXPECT_TRUE(AppearsWithin(fs_, record, std::chrono::seconds(20)));
         (*child)->TerminateAndWait();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = dir_ + "\\" + c.name + ".txt";
    c.start(record);
    EXPECT_EQ(Recorded(fs_, record), "tried\n");
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ResetEvent(event.get());
  }
}

// Run's output pipe may be opened by the user the installer runs as,
// SYSTEM and Administrators, by nobody else, whatever the parent folder of
// pipes hands down.
TEST(Win32ProcessesTest, OnlyTheUserSystemAndAdministratorsMayOpenRunsOutputPipe) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  OwnedHandle owned_token(token);
  unsigned char user[512];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  wchar_t* user_sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &user_sid));
  const std::string me = Narrow(user_sid);
  LocalFree(user_sid);
  const uint32_t kFileAllAccess = 0x1f01ff;
  const std::vector<AccessEntry> expected = {{AccessEntry::Type::kAllow, "S-1-5-18", kFileAllAccess, 0},
                                             {AccessEntry::Type::kAllow, "S-1-5-32-544", kFileAllAccess, 0},
                                             {AccessEntry::Type::kAllow, me, kFileAllAccess, 0}};

  Result<std::wstring> sddl = RunOutputPipeSecurity();
  ASSERT_TRUE(sddl) << sddl.error().message();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  Result<DirectorySecurity> declared = DescribeSecurityDescriptor(descriptor);
  ASSERT_TRUE(declared) << declared.error().message();
  EXPECT_TRUE(declared->has_entries);
  EXPECT_TRUE(declared->protected_entries);
  EXPECT_EQ(declared->entries, expected);

  // And a pipe made with it keeps it.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const std::wstring name = L"\\\\.\\pipe\\orvanto-test-" + std::to_wstring(GetCurrentProcessId());
  OwnedHandle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 4096, 0,
                                    &attributes));
  LocalFree(descriptor);
  ASSERT_NE(pipe.get(), INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
  PSECURITY_DESCRIPTOR kept = nullptr;
  const DWORD code = GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     nullptr, nullptr, &kept);
  ASSERT_EQ(code, 0u) << SystemErrorText(code);
  Result<DirectorySecurity> security = DescribeSecurityDescriptor(kept);
  LocalFree(kept);
  ASSERT_TRUE(security) << security.error().message();
  EXPECT_TRUE(security->protected_entries);
  EXPECT_EQ(security->entries, expected);
}

// The installer is often started from a downloads folder; cmd, asked for
// `mode`, looks in its current directory first, so one planted there would
// run as administrator unless the tools run elsewhere.
TEST_F(Win32StartTest, ToolsRunInTheSystemDirectory) {
  ASSERT_TRUE(CopyFileW(Widen(ProbePath()).c_str(), Widen(dir_ + "\\mode.exe").c_str(), FALSE));
  wchar_t system_directory[MAX_PATH];
  const UINT size = GetSystemDirectoryW(system_directory, MAX_PATH);
  ASSERT_TRUE(size > 0 && size < MAX_PATH);
  wchar_t own[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, own), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Widen(dir_).c_str()));

  const CommandResult where = processes_.Run("cmd", {"/C", "cd"});
  const std::string planted = dir_ + "\\planted.txt";
  const CommandResult mode = processes_.Run("cmd", {"/C", "mode record " + planted});
  const bool planted_by_run = fs_.Kind(planted).value() != PathKind::kMissing;
  (void)processes_.RunWithConsoleInput("cmd", {"/C", "mode record " + planted});
  const bool planted_by_console_run = fs_.Kind(planted).value() != PathKind::kMissing;
  SetCurrentDirectoryW(own);

  EXPECT_EQ(where.output, Narrow(std::wstring_view(system_directory, size)) + "\r\n");
  EXPECT_FALSE(planted_by_run) << mode.output;
  EXPECT_FALSE(planted_by_console_run);
}

class Win32FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = Narrow(temp) + "orvanto-fs-test-" + std::to_string(GetCurrentProcessId());
    ASSERT_FALSE(fs_.MakeDirs(root_ + "\\a\\b"));
  }
  void TearDown() override { (void)RemoveAll(fs_, root_); }
  void Write(const std::string& path) {
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  Win32FileSystem fs_;
  std::string root_;
};

TEST_F(Win32FileSystemTest, KindsListingAndRemoval) {
  Write(root_ + "\\a\\文件.txt");
  Write(root_ + "\\a\\b\\deep.txt");
  EXPECT_EQ(fs_.Kind(root_ + "\\a").value(), PathKind::kDirectory);
  EXPECT_EQ(fs_.Kind(root_ + "\\a\\文件.txt").value(), PathKind::kFile);
  EXPECT_EQ(fs_.Kind(root_ + "\\missing\\x").value(), PathKind::kMissing);
  std::vector<std::string> names = fs_.ListDir(root_ + "\\a").value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "文件.txt"}));
  EXPECT_FALSE(fs_.ListDir(root_ + "\\a\\文件.txt"));
  EXPECT_TRUE(fs_.MakeDirs(root_ + "\\a\\文件.txt\\sub"));

  ASSERT_FALSE(RemoveAll(fs_, root_ + "\\a"));
  EXPECT_EQ(fs_.Kind(root_ + "\\a").value(), PathKind::kMissing);
}

TEST_F(Win32FileSystemTest, AnOpenFileStopsRemoval) {
  const std::string path = root_ + "\\a\\held.txt";
  HANDLE held = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status failed = RemoveAll(fs_, root_ + "\\a");
  CloseHandle(held);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message().rfind("remove " + path + ": ", 0), 0u) << failed->message();
}

TEST_F(Win32FileSystemTest, DirectoryLinksAreRemovedNotFollowed) {
  Write(root_ + "\\a\\b\\keep.txt");
  const std::string link = root_ + "\\link";
  if (!CreateSymbolicLinkW(Widen(link).c_str(), Widen(root_ + "\\a").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "no directory links here: " << SystemErrorText(GetLastError());
  // Wine may make the link without reporting it as a reparse point.
  if (fs_.Kind(link).value() != PathKind::kLink) GTEST_SKIP() << "links are not reparse points here";
  ASSERT_FALSE(RemoveAll(fs_, link));
  EXPECT_EQ(fs_.Kind(link).value(), PathKind::kMissing);
  EXPECT_EQ(fs_.Kind(root_ + "\\a\\b\\keep.txt").value(), PathKind::kFile);
}

// What the shell reads back from a shortcut: its target and working folder.
struct ShellLinkRead {
  HRESULT result = E_FAIL;
  std::string target, workdir;
};

ShellLinkRead ReadShellLink(const std::string& path) {
  ShellLinkRead read;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  wchar_t target[MAX_PATH] = L"", workdir[MAX_PATH] = L"";
  read.result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link));
  if (SUCCEEDED(read.result))
    read.result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(read.result)) read.result = file->Load(Widen(path).c_str(), STGM_READ);
  if (SUCCEEDED(read.result)) read.result = link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
  if (SUCCEEDED(read.result)) read.result = link->GetWorkingDirectory(workdir, MAX_PATH);
  if (file != nullptr) file->Release();
  if (link != nullptr) link->Release();
  read.target = Narrow(target);
  read.workdir = Narrow(workdir);
  return read;
}

// The name is saved as UTF-16 whatever the ANSI code page (here Wine's,
// which cannot hold it; WScript.Shell could not save it on such a system).
// The target is plain ASCII, as the installer's is: Wine keeps a link's
// target in the ANSI code page.
TEST_F(Win32FileSystemTest, AShortcutIsARealShellLinkToItsTarget) {
  Win32System system;
  const std::string desktop = root_ + "\\桌面 Рабочий стол";
  const std::string program_dir = root_ + "\\a\\program files";
  const std::string shortcut = desktop + "\\Orvanto控制台.lnk";
  ASSERT_FALSE(fs_.MakeDirs(desktop));
  ASSERT_FALSE(fs_.MakeDirs(program_dir));
  Write(program_dir + "\\control.exe");

  ASSERT_FALSE(system.SaveShortcut(shortcut, root_ + "\\a\\b\\old.exe", root_ + "\\a\\b"));
  // Saved again over the first, as the installer's next run would.
  const Status saved = system.SaveShortcut(shortcut, program_dir + "\\control.exe", program_dir);
  ASSERT_FALSE(saved) << saved->message();
  EXPECT_EQ(fs_.Kind(shortcut).value(), PathKind::kFile);
  // The shell link file format: its header size, then the shell link class.
  const std::string bytes = ReadWholeFile(fs_, shortcut).value();
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(bytes.substr(0, 20), std::string("\x4c\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0\x46", 20));
  // Its link flags ask for the program to run as administrator, the only
  // one who may read the install directory. Wine 8's shell link accepts the
  // flag but writes only the flags it computes itself.
  ASSERT_GE(bytes.size(), 24u);
  const uint32_t link_flags = static_cast<uint8_t>(bytes[20]) | static_cast<uint8_t>(bytes[21]) << 8 |
                              static_cast<uint8_t>(bytes[22]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(bytes[23])) << 24;
  const bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!under_wine) {
    EXPECT_NE(link_flags & SLDF_RUNAS_USER, 0u);
  }

  // COM was ended on this thread: initialising it now is the first time.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  const ShellLinkRead read = ReadShellLink(shortcut);
  CoUninitialize();
  ASSERT_EQ(read.result, S_OK);
  EXPECT_EQ(read.target, program_dir + "\\control.exe");
  EXPECT_EQ(read.workdir, program_dir);

  // A thread already in the multithreaded apartment saves just the same and
  // stays there.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const Status in_mta = system.SaveShortcut(shortcut, program_dir + "\\control.exe", program_dir);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_FALSE(in_mta) << in_mta->message();
}

TEST_F(Win32FileSystemTest, AShortcutCannotReplaceAFolderOrGoWhereNoFolderIs) {
  Win32System system;
  const std::string folder = root_ + "\\a\\Orvanto控制台.lnk";
  ASSERT_FALSE(fs_.MakeDirs(folder));
  Write(folder + "\\mine.txt");
  const Status over_folder = system.SaveShortcut(folder, "C:\\orvanto\\control.exe", "C:\\orvanto");
  ASSERT_TRUE(over_folder);
  EXPECT_EQ(over_folder->message().rfind("save " + folder + ": ", 0), 0u) << over_folder->message();
  EXPECT_EQ(fs_.Kind(folder + "\\mine.txt").value(), PathKind::kFile);

  const std::string nowhere = root_ + "\\missing\\Orvanto控制台.lnk";
  const Status no_folder = system.SaveShortcut(nowhere, "C:\\orvanto\\control.exe", "C:\\orvanto");
  ASSERT_TRUE(no_folder);
  EXPECT_EQ(no_folder->message().rfind("save " + nowhere + ": ", 0), 0u) << no_folder->message();
  EXPECT_EQ(fs_.Kind(nowhere).value(), PathKind::kMissing);
}

TEST(Win32SystemTest, Sha256MatchesKnownDigests) {
  Win32System system;
  std::unique_ptr<Sha256> empty = system.NewSha256();
  EXPECT_EQ(empty->HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Fed in pieces, as a download arrives.
  std::unique_ptr<Sha256> pieces = system.NewSha256();
  pieces->Update("a", 1);
  pieces->Update("bc", 2);
  EXPECT_EQ(pieces->HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Win32SystemTest, AdministratorTestAnswersAsTheShellDoes) {
  Win32System system;
  // Wine runs every program with administrator rights.
  EXPECT_TRUE(system.IsUserAnAdmin());
  EXPECT_TRUE(::IsUserAnAdmin());

  // An administrator not elevated: the group is there, but only to deny.
  HANDLE process_token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process_token));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  SID_AND_ATTRIBUTES deny = {sid, 0};
  HANDLE restricted = nullptr;
  ASSERT_TRUE(CreateRestrictedToken(process_token, 0, 1, &deny, 0, nullptr, 0, nullptr, &restricted));
  HANDLE impersonation = nullptr;
  ASSERT_TRUE(DuplicateToken(restricted, SecurityImpersonation, &impersonation));
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation));
  // (Wine's shell32 still says yes here; Windows' asks the token as below.)
  const bool admin = system.IsUserAnAdmin();
  RevertToSelf();
  for (HANDLE handle : {impersonation, restricted, process_token}) CloseHandle(handle);
  EXPECT_FALSE(admin);
}

// The splitter stands in for shell32's, so it is held to it: a table of the
// cases that matter, then random lines over the characters the rules treat
// apart, each compared word for word.
TEST(Win32ProcessesTest, SplitCommandLineAgreesWithTheShell) {
  std::vector<std::wstring> lines = {
      L"setup.exe", L"\"C:\\Program Files\\x.exe\" --uninstall", L"C:\\a\\\"b c", L"\"C:\\a b\"c d",
      L" lead", L"p  a\tb  ", L"p \"\"", L"p a\\\\\\\"b c", L"p \"a\"\"b\" c", L"p \"a\"\"\"b\" c",
      L"p a\"\"\"\"b c\"", L"p \"unclosed arg", L"p --ip=\"10.0.0.1\" 值 \"𝄞 x\"", L"p\na b"};
  const wchar_t alphabet[] = {L'a', L' ', L'\t', L'"', L'\\', L'值', L'\n'};
  uint32_t state = 12345;
  for (int n = 0; n < 3000; ++n) {
    std::wstring line;
    const int length = 1 + n % 14;
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245 + 12345;
      line += alphabet[(state >> 16) % std::size(alphabet)];
    }
    lines.push_back(line);
  }
  for (const std::wstring& line : lines) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> want;
    for (int i = 0; i < count; ++i) want.push_back(Narrow(argv[i]));
    LocalFree(argv);
    ASSERT_EQ(SplitCommandLine(Narrow(line)), want) << Narrow(line);
  }
}

TEST(Win32ProcessesTest, CommandLineArgumentsComeBackAsUtf8) {
  const std::vector<std::string> args = CommandLineArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace orvanto

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "platform/command_line.h"
#include "platform/system-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// Owns a handle and closes it.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::string> ResolveProgram(System& system, std::string_view program) {
  const std::vector<std::string> candidates =
      ProgramCandidates(program, system.GetEnv("PATH").value_or(""),
                        system.GetEnv("PATHEXT").value_or(""));
  for (const std::string& candidate : candidates)
    if (IsFile(candidate)) return candidate;
  return Error("exec: \"" + std::string(program) + "\": executable file not found in %PATH%");
}

// A handle that the child may inherit; the original stays as it is.
ScopedHandle InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return ScopedHandle();
  return ScopedHandle(copy);
}

// What sets one start apart from the others. A stream left null gets the
// null device.
struct SpawnOptions {
  // Set: a bare program name is looked up in the absolute entries of PATH.
  // Unset: the program is a full path, taken as it is.
  System* look_up_in = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  DWORD flags = 0;
  std::optional<std::string_view> workdir;  // unset: the installer's own
};

struct SpawnedProcess {
  ScopedHandle process;
  ScopedHandle thread;
};

// The handles a child is handed, each once: CreateProcess refuses a list
// that names a handle twice, and the three standard streams often share one.
std::vector<HANDLE> DistinctHandles(std::initializer_list<HANDLE> handles) {
  std::vector<HANDLE> distinct;
  for (HANDLE handle : handles)
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        std::find(distinct.begin(), distinct.end(), handle) == distinct.end())
      distinct.push_back(handle);
  return distinct;
}

// A process attribute list naming the only handles a child inherits. The
// list points into `handles`, which must outlive it.
class InheritedHandles {
 public:
  InheritedHandles() = default;
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }

  // `handles` must be inheritable, real (no pseudo handle) and distinct.
  Status Set(const std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    // Asked with no buffer, it fails and tells the size it needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return Error(SystemErrorText(GetLastError()));
    buffer_.assign(size, 0);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return Error(SystemErrorText(GetLastError()));
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, const_cast<HANDLE*>(handles.data()),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr))
      return Error(SystemErrorText(GetLastError()));
    return std::nullopt;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()); }

 private:
  std::vector<unsigned char> buffer_;
  bool initialized_ = false;
};

// Every start of a program goes through here. The child inherits its three
// standard streams and nothing else: a handle that another part of the
// installer made inheritable (the log, a download, a pipe of another run)
// never reaches a program, which could otherwise keep it open past its use
// or write through it. The error is the lookup's, or the system's text alone.
Result<SpawnedProcess> Spawn(std::string_view program, const std::vector<std::string>& args,
                             const SpawnOptions& options) {
  std::string path(program);
  if (options.look_up_in != nullptr) {
    Result<std::string> found = ResolveProgram(*options.look_up_in, program);
    if (!found) return found.error();
    path = std::move(*found);
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Opened for writing only when some output goes there, as a child reading
  // from it needs no more.
  const bool writes_to_null = options.output == nullptr || options.error == nullptr;
  ScopedHandle null_device(CreateFileW(L"NUL", GENERIC_READ | (writes_to_null ? GENERIC_WRITE : 0),
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                       0, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = options.input != nullptr ? options.input : null_device.get();
  startup.StartupInfo.hStdOutput = options.output != nullptr ? options.output : null_device.get();
  startup.StartupInfo.hStdError = options.error != nullptr ? options.error : null_device.get();
  // Every one of them was made inheritable: the null device above, the
  // pipe's write end by NewOutputPipe, the console's input by
  // InheritableCopy (a real handle since Windows 8, so it may be listed).
  const std::vector<HANDLE> handles = DistinctHandles(
      {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError});
  InheritedHandles inherited;
  if (Status failed = inherited.Set(handles)) return *failed;
  startup.lpAttributeList = inherited.list();

  std::wstring command_line = Widen(BuildCommandLine(path, args));
  std::optional<std::wstring> workdir;
  if (options.workdir) workdir = Widen(*options.workdir);
  PROCESS_INFORMATION info{};
  // Inheriting must be on for the list to count; the list then limits it.
  if (!CreateProcessW(Widen(path).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      options.flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, workdir ? workdir->c_str() : nullptr,
                      &startup.StartupInfo, &info))
    return Error(SystemErrorText(GetLastError()));
  return SpawnedProcess{ScopedHandle(info.hProcess), ScopedHandle(info.hThread)};
}

// A non-zero exit status of an ended process as an error.
Status ExitStatus(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  if (code != 0) return Error("exit status " + std::to_string(code));
  return std::nullopt;
}

// Waits for the end and turns a non-zero exit status into an error.
Status WaitForSuccess(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  return ExitStatus(process);
}

// The system directory, where the Windows tools run: cmd looks for a program
// in its current directory before PATH, so that must not be the installer's
// own (often a downloads folder, where anything may lie).
Result<std::string> SystemDirectory() {
  wchar_t buffer[MAX_PATH];
  const UINT size = GetSystemDirectoryW(buffer, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return Error("无法获取系统目录");
  return Narrow(std::wstring_view(buffer, size));
}

using Clock = std::chrono::steady_clock;

DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// A pipe for a program's output. The program's end is an ordinary
// synchronous, inheritable handle, as CreatePipe's is; ours is read
// overlapped, so that no read outlasts the run's limit, even when something
// beyond the job's reach still holds the other end open (an anonymous pipe
// cannot be read so: a blocking read on it waits for ever).
struct OutputPipe {
  ScopedHandle reader;
  ScopedHandle writer;
  ScopedHandle read_done;  // the reads' event
};

Result<OutputPipe> NewOutputPipe(System& system) {
  // Unguessable, so that no other program can take the pipe's one instance
  // before our own end does; and open to nobody but us (and the system and
  // administrators, who could read our memory anyway), so that nobody else
  // can open it by name to read a tool's output or write into it.
  char nonce[16];
  if (Status failed = system.RandomBytes(reinterpret_cast<unsigned char*>(nonce), sizeof nonce)) return *failed;
  const std::wstring name = Widen(Format("\\\\.\\pipe\\orvanto-run-%d-%x", GetCurrentProcessId(),
                                         std::string_view(nonce, sizeof nonce)));
  Result<std::wstring> sddl = RunOutputPipeSecurity();
  if (!sddl) return sddl.error();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return Error(SystemErrorText(GetLastError()));
  // Our end is not inherited, whatever the list of a start says.
  SECURITY_ATTRIBUTES ours{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  OutputPipe pipe;
  pipe.reader = ScopedHandle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, &ours));
  const DWORD created = GetLastError();
  LocalFree(descriptor);
  if (!pipe.reader.valid()) return Error(SystemErrorText(created));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.writer = ScopedHandle(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
  if (!pipe.writer.valid()) return Error(SystemErrorText(GetLastError()));
  pipe.read_done = ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.read_done.valid()) return Error(SystemErrorText(GetLastError()));
  return pipe;
}

// Keeps the first `cap` bytes of what a program prints; the rest is read
// and dropped, so the program never blocks on a full pipe.
void Keep(std::string& output, const char* data, size_t size, size_t cap) {
  if (output.size() < cap) output.append(data, std::min(size, cap - output.size()));
}

// Reads the pipe until every writer has closed it; false when the deadline
// comes first (a pending read is then cancelled). The deadline is looked at
// before every read, as a program that never stops writing never leaves a
// read waiting.
bool ReadUntilClosed(OutputPipe& pipe, Clock::time_point deadline, size_t cap, std::string& output) {
  char chunk[8192];
  for (;;) {
    if (Clock::now() >= deadline) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = pipe.read_done.get();
    // Any failure but a pending read is the pipe's end (ERROR_BROKEN_PIPE:
    // the last writer is gone) or a pipe that can be read no more.
    if (!ReadFile(pipe.reader.get(), chunk, sizeof chunk, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
      return true;
    DWORD read = 0;
    if (WaitForSingleObject(overlapped.hEvent, MillisecondsUntil(deadline)) != WAIT_OBJECT_0) {
      CancelIoEx(pipe.reader.get(), &overlapped);
      // The buffer and the OVERLAPPED must outlive the read; a read that
      // completed before the cancel still counts.
      if (GetOverlappedResult(pipe.reader.get(), &overlapped, &read, TRUE)) Keep(output, chunk, read, cap);
      return false;
    }
    if (!GetOverlappedResult(pipe.reader.get(), &overlapped, &read, FALSE)) return true;
    Keep(output, chunk, read, cap);
  }
}

// A job that ends every process in it once its last handle is closed. Only
// we hold that handle, and not inheritably: whether the installer ends
// normally, fails, or is killed, the system closes it and so ends whatever
// runs in it.
Result<ScopedHandle> NewKillOnCloseJob() {
  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return Error(SystemErrorText(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return Error(SystemErrorText(GetLastError()));
  return job;
}

class Win32ChildProcess : public ChildProcess {
 public:
  Win32ChildProcess(ScopedHandle process, ScopedHandle job)
      : process_(std::move(process)), job_(std::move(job)) {}
  void TerminateAndWait() override {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), INFINITE);
  }

 private:
  ScopedHandle process_;
  ScopedHandle job_;  // closed last, so whatever the program started ends with it
};

// A program started in a job of its own, which ends it and everything it
// starts once the job's handle is closed.
struct JobProcess {
  ScopedHandle job;
  ScopedHandle process;
};

// Started suspended until it is in the job, so it cannot start anything that
// escapes the job first.
Result<JobProcess> SpawnInJob(std::string_view program, const std::vector<std::string>& args,
                              SpawnOptions options) {
  Result<ScopedHandle> job = NewKillOnCloseJob();
  if (!job) return Errorf("无法创建作业对象: %w", job.error());
  options.flags |= CREATE_SUSPENDED;
  Result<SpawnedProcess> spawned = Spawn(program, args, options);
  if (!spawned) return spawned.error();
  if (!AssignProcessToJobObject(job->get(), spawned->process.get())) {
    const Error failed(SystemErrorText(GetLastError()));
    TerminateProcess(spawned->process.get(), 1);
    return Errorf("无法加入作业对象: %w", failed);
  }
  if (ResumeThread(spawned->thread.get()) == static_cast<DWORD>(-1)) {
    const Error failed(SystemErrorText(GetLastError()));
    TerminateProcess(spawned->process.get(), 1);
    return failed;
  }
  return JobProcess{std::move(*job), std::move(spawned->process)};
}

}  // namespace

Result<std::wstring> RunOutputPipeSecurity() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Error(SystemErrorText(GetLastError()));
  ScopedHandle owned_token(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return Error(SystemErrorText(GetLastError()));
  wchar_t* user = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user))
    return Error(SystemErrorText(GetLastError()));
  std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::wstring(user) + L")";
  LocalFree(user);
  return sddl;
}

Result<std::unique_ptr<ChildProcess>> Win32Processes::Start(std::string_view program,
                                                            const std::vector<std::string>& args,
                                                            std::string_view workdir) {
  SpawnOptions options;
  // No console of its own and none shared: nothing it prints can reach ours.
  options.flags = CREATE_NO_WINDOW;
  options.workdir = workdir;
  Result<JobProcess> started = SpawnInJob(program, args, options);
  if (!started) return Errorf("fork/exec %s: %w", program, started.error());
  return std::unique_ptr<ChildProcess>(
      std::make_unique<Win32ChildProcess>(std::move(started->process), std::move(started->job)));
}

CommandResult Win32Processes::Run(std::string_view program, const std::vector<std::string>& args) {
  const Clock::time_point deadline = Clock::now() + run_limit_;
  Result<std::string> directory = SystemDirectory();
  if (!directory) return {"", directory.error()};
  Result<OutputPipe> pipe = NewOutputPipe(system_);
  if (!pipe) return {"", pipe.error()};

  SpawnOptions options;
  options.look_up_in = &system_;
  options.output = options.error = pipe->writer.get();
  options.workdir = *directory;
  // In a job, so that at the limit whatever it started ends with it.
  Result<JobProcess> started = SpawnInJob(program, args, options);
  if (!started) return {"", started.error()};
  // Our copy of the write end must go, or the pipe never reports its end.
  pipe->writer.reset();

  // Read while the child runs, so a child that prints a lot never blocks on
  // a full pipe.
  CommandResult result;
  if (!ReadUntilClosed(*pipe, deadline, output_cap_, result.output) ||
      WaitForSingleObject(started->process.get(), MillisecondsUntil(deadline)) != WAIT_OBJECT_0) {
    TerminateJobObject(started->job.get(), 1);
    result.error = RunLimitError(program, run_limit_);
    return result;
  }
  result.error = ExitStatus(started->process.get());
  return result;
}

Status Win32Processes::RunWithConsoleInput(std::string_view program,
                                           const std::vector<std::string>& args) {
  Result<std::string> directory = SystemDirectory();
  if (!directory) return directory.error();
  ScopedHandle input = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
  SpawnOptions options;
  options.look_up_in = &system_;
  if (input.valid()) options.input = input.get();
  options.workdir = *directory;
  Result<SpawnedProcess> spawned = Spawn(program, args, options);
  if (!spawned) return spawned.error();
  return WaitForSuccess(spawned->process.get());
}

}  // namespace orvanto

#include <windows.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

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

// Every start of a program goes through here. The child inherits every
// inheritable handle, as the three kinds of start always have; the error is
// the lookup's, or the system's text alone.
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
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.input != nullptr ? options.input : null_device.get();
  startup.hStdOutput = options.output != nullptr ? options.output : null_device.get();
  startup.hStdError = options.error != nullptr ? options.error : null_device.get();

  std::wstring command_line = Widen(BuildCommandLine(path, args));
  std::optional<std::wstring> workdir;
  if (options.workdir) workdir = Widen(*options.workdir);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(Widen(path).c_str(), command_line.data(), nullptr, nullptr, TRUE, options.flags,
                      nullptr, workdir ? workdir->c_str() : nullptr, &startup, &info))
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
// beyond the job's reach still holds the other end open.
struct OutputPipe {
  ScopedHandle reader;
  ScopedHandle writer;
  ScopedHandle read_done;  // the reads' event
};

Result<OutputPipe> NewOutputPipe(System& system) {
  // Unguessable, so that no other program can take the pipe's one instance
  // before our own end does.
  char nonce[16];
  if (Status failed = system.RandomBytes(reinterpret_cast<unsigned char*>(nonce), sizeof nonce)) return *failed;
  const std::wstring name = Widen(Format("\\\\.\\pipe\\orvanto-run-%d-%x", GetCurrentProcessId(),
                                         std::string_view(nonce, sizeof nonce)));
  OutputPipe pipe;
  pipe.reader = ScopedHandle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0,
      nullptr));
  if (!pipe.reader.valid()) return Error(SystemErrorText(GetLastError()));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.writer = ScopedHandle(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
  if (!pipe.writer.valid()) return Error(SystemErrorText(GetLastError()));
  pipe.read_done = ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.read_done.valid()) return Error(SystemErrorText(GetLastError()));
  return pipe;
}

// Reads the pipe until every writer has closed it; false when the deadline
// comes first (the pending read is then cancelled).
bool ReadUntilClosed(OutputPipe& pipe, Clock::time_point deadline, std::string& output) {
  char chunk[8192];
  for (;;) {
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
      if (GetOverlappedResult(pipe.reader.get(), &overlapped, &read, TRUE)) output.append(chunk, read);
      return false;
    }
    if (!GetOverlappedResult(pipe.reader.get(), &overlapped, &read, FALSE)) return true;
    output.append(chunk, read);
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
  if (!ReadUntilClosed(*pipe, deadline, result.output) ||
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

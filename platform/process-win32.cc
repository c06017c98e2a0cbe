#include <windows.h>

#include <optional>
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

// Waits for the end and turns a non-zero exit status into an error.
Status WaitForSuccess(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  if (code != 0) return Error("exit status " + std::to_string(code));
  return std::nullopt;
}

// A job that ends every process in it once its last handle is closed. Only
// we hold that handle, and not inheritably: whether the installer ends
// normally, fails, or is killed, the system closes it and so ends the server.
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

}  // namespace

Result<std::unique_ptr<ChildProcess>> Win32Processes::Start(std::string_view program,
                                                            const std::vector<std::string>& args,
                                                            std::string_view workdir) {
  Result<ScopedHandle> job = NewKillOnCloseJob();
  if (!job) return Errorf("fork/exec %s: 无法创建作业对象: %w", program, job.error());
  SpawnOptions options;
  // No console of its own and none shared: nothing it prints can reach ours.
  // Suspended until it is in the job, so it cannot start anything that
  // escapes the job first.
  options.flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
  options.workdir = workdir;
  Result<SpawnedProcess> spawned = Spawn(program, args, options);
  if (!spawned) return Errorf("fork/exec %s: %w", program, spawned.error());
  if (!AssignProcessToJobObject(job->get(), spawned->process.get())) {
    const Error failed(SystemErrorText(GetLastError()));
    TerminateProcess(spawned->process.get(), 1);
    return Errorf("fork/exec %s: 无法加入作业对象: %w", program, failed);
  }
  if (ResumeThread(spawned->thread.get()) == static_cast<DWORD>(-1)) {
    const Error failed(SystemErrorText(GetLastError()));
    TerminateProcess(spawned->process.get(), 1);
    return Errorf("fork/exec %s: %w", program, failed);
  }
  return std::unique_ptr<ChildProcess>(
      std::make_unique<Win32ChildProcess>(std::move(spawned->process), std::move(*job)));
}

CommandResult Win32Processes::Run(std::string_view program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {"", Error(SystemErrorText(GetLastError()))};
  ScopedHandle reader(read_end);
  ScopedHandle writer(write_end);
  // Only the child's end may be inherited.
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

  SpawnOptions options;
  options.look_up_in = &system_;
  options.output = options.error = writer.get();
  Result<SpawnedProcess> spawned = Spawn(program, args, options);
  if (!spawned) return {"", spawned.error()};
  // Our copy of the write end must go, or the pipe never reports its end.
  writer.reset();

  // Read while the child runs, so a child that prints a lot never blocks on
  // a full pipe.
  CommandResult result;
  char chunk[8192];
  DWORD read = 0;
  while (ReadFile(reader.get(), chunk, sizeof chunk, &read, nullptr) && read > 0)
    result.output.append(chunk, read);
  result.error = WaitForSuccess(spawned->process.get());
  return result;
}

Status Win32Processes::RunWithConsoleInput(std::string_view program,
                                           const std::vector<std::string>& args) {
  ScopedHandle input = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
  SpawnOptions options;
  options.look_up_in = &system_;
  if (input.valid()) options.input = input.get();
  Result<SpawnedProcess> spawned = Spawn(program, args, options);
  if (!spawned) return spawned.error();
  return WaitForSuccess(spawned->process.get());
}

}  // namespace orvanto

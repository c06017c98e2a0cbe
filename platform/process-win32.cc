#include <windows.h>

#include "platform/command_line.h"
#include "platform/system-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// Owns a handle and closes it.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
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

}  // namespace

namespace {

class Win32ChildProcess : public ChildProcess {
 public:
  explicit Win32ChildProcess(HANDLE process) : process_(process) {}
  void TerminateAndWait() override {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), INFINITE);
  }

 private:
  ScopedHandle process_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> Win32Processes::Start(std::string_view program,
                                                            const std::vector<std::string>& args,
                                                            std::string_view workdir) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ScopedHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device.get();
  std::wstring command_line = Widen(BuildCommandLine(program, args));
  PROCESS_INFORMATION info{};
  // No console of its own and none shared: nothing it prints can reach ours.
  if (!CreateProcessW(Widen(program).c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, Widen(workdir).c_str(), &startup, &info))
    return Error("fork/exec " + std::string(program) + ": " + SystemErrorText(GetLastError()));
  CloseHandle(info.hThread);
  return std::unique_ptr<ChildProcess>(std::make_unique<Win32ChildProcess>(info.hProcess));
}

CommandResult Win32Processes::Run(std::string_view program, const std::vector<std::string>& args) {
  Result<std::string> path = ResolveProgram(system_, program);
  if (!path) return {"", path.error()};

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {"", Error(SystemErrorText(GetLastError()))};
  ScopedHandle reader(read_end);
  ScopedHandle writer(write_end);
  // Only the child's end may be inherited.
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  ScopedHandle null_device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device.get();
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();

  std::wstring command_line = Widen(BuildCommandLine(*path, args));
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(Widen(*path).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &info))
    return {"", Error(SystemErrorText(GetLastError()))};
  ScopedHandle process(info.hProcess);
  ScopedHandle thread(info.hThread);
  // Our copy of the write end must go, or the pipe never reports its end.
  writer.reset();

  // Read while the child runs, so a child that prints a lot never blocks on
  // a full pipe.
  CommandResult result;
  char chunk[8192];
  DWORD read = 0;
  while (ReadFile(reader.get(), chunk, sizeof chunk, &read, nullptr) && read > 0)
    result.output.append(chunk, read);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  if (code != 0) result.error = Error("exit status " + std::to_string(code));
  return result;
}

Status Win32Processes::RunWithConsoleInput(std::string_view program,
                                           const std::vector<std::string>& args) {
  Result<std::string> path = ResolveProgram(system_, program);
  if (!path) return path.error();

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ScopedHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                       0, nullptr));
  ScopedHandle input = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.valid() ? input.get() : null_device.get();
  startup.hStdOutput = null_device.get();
  startup.hStdError = null_device.get();

  std::wstring command_line = Widen(BuildCommandLine(*path, args));
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(Widen(*path).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &info))
    return Error(SystemErrorText(GetLastError()));
  ScopedHandle process(info.hProcess);
  ScopedHandle thread(info.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  if (code != 0) return Error("exit status " + std::to_string(code));
  return std::nullopt;
}

}  // namespace orvanto

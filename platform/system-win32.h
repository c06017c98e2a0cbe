#ifndef ORVANTO_PLATFORM_SYSTEM_WIN32_H_
#define ORVANTO_PLATFORM_SYSTEM_WIN32_H_

#include <chrono>

#include "platform/process.h"
#include "platform/system.h"

namespace orvanto {

class Win32System : public System {
 public:
  std::optional<std::string> GetEnv(std::string_view name) override;
  Result<std::string> HostName() override;
  Status RandomBytes(unsigned char* buffer, size_t size) override;
  int64_t HeapBytesInUse() override;
  Status SetEnv(std::string_view name, std::string_view value) override;
  bool IsUserAnAdmin() override;
  // In shortcut-win32.cc, with the COM headers it alone needs.
  Status SaveShortcut(std::string_view path, std::string_view target, std::string_view workdir) override;
  std::unique_ptr<Sha256> NewSha256() override;
  std::string TempDir() override;
  uint32_t ProcessId() override;
  Result<uint32_t> SessionId() override;
  // From shell32, which is loaded only when this is first asked.
  Result<std::string> ProgramDataDir() override;
  // From shell32, as ProgramDataDir.
  Result<std::string> DesktopDir() override;
  Result<std::string> ProgramPath() override;
  // A named mutex that only SYSTEM and Administrators may open (see
  // kMachineLockSecurity), created owned, in a private namespace bounded by
  // the Administrators group; holding it means having made it. Where the
  // system has no private namespaces, in Global\ instead.
  Result<std::unique_ptr<MachineLock>> TakeMachineLock(std::string_view name) override;
};

// The security the machine lock is created with, in SDDL.
extern const wchar_t kMachineLockSecurity[];

class Win32Processes : public Processes {
 public:
  // `run_limit`: how long Run lets a program run; `output_cap`: how much of
  // its output Run keeps. Tests choose smaller ones.
  explicit Win32Processes(System& system, std::chrono::seconds run_limit = kRunLimit,
                          size_t output_cap = kRunOutputCap)
      : system_(system), run_limit_(run_limit), output_cap_(output_cap) {}
  Status RunWithConsoleInput(std::string_view program, const std::vector<std::string>& args) override;
  CommandResult Run(std::string_view program, const std::vector<std::string>& args) override;
  Result<std::unique_ptr<ChildProcess>> Start(std::string_view program, const std::vector<std::string>& args,
                                              std::string_view workdir) override;

 private:
  System& system_;
  std::chrono::seconds run_limit_;
  size_t output_cap_;
};

// The security Run's output pipe is created with, in SDDL: full access for
// SYSTEM, Administrators and the user the installer runs as, nobody else,
// nothing inherited.
Result<std::wstring> RunOutputPipeSecurity();

// Restricts DLL loading to System32 for the whole process, so a DLL planted
// beside the installer (often a downloads folder) is never loaded.
void HardenDllSearch();

// The command line's arguments, program name first, as UTF-8.
std::vector<std::string> CommandLineArguments();

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_SYSTEM_WIN32_H_

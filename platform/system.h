// Facts about the machine and the process that the installer reads.
#ifndef ORVANTO_PLATFORM_SYSTEM_H_
#define ORVANTO_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/sha256.h"

namespace orvanto {

// Held until destroyed, or until the process ends in any way.
class MachineLock {
 public:
  virtual ~MachineLock() = default;
};

class System {
 public:
  virtual ~System() = default;
  // The variable's value, or nothing when it is not set.
  virtual std::optional<std::string> GetEnv(std::string_view name) = 0;
  virtual Result<std::string> HostName() = 0;
  // Fills `buffer` from the operating system's secure random source.
  virtual Status RandomBytes(unsigned char* buffer, size_t size) = 0;
  // Sets a variable of this process (and of the programs it starts later).
  virtual Status SetEnv(std::string_view name, std::string_view value) = 0;
  virtual bool IsUserAnAdmin() = 0;
  // Saves a shell link (a .lnk shortcut) at `path`, an absolute path, that
  // starts `target` in `workdir`. An existing file of that name is
  // overwritten.
  virtual Status SaveShortcut(std::string_view path, std::string_view target, std::string_view workdir) = 0;
  virtual std::unique_ptr<Sha256> NewSha256() = 0;
  // The system's directory for temporary files, without a trailing separator.
  virtual std::string TempDir() = 0;
  // Bytes held by the C run-time heap's live allocations.
  virtual int64_t HeapBytesInUse() = 0;
  // This process's identifier.
  virtual uint32_t ProcessId() = 0;
  // The Terminal Services session this process runs in: 0 for services and
  // for tasks started as SYSTEM, where nobody sees the console.
  virtual Result<uint32_t> SessionId() = 0;
  // The folder for data of every user (%ProgramData%, C:\ProgramData), as
  // the shell knows it rather than as the environment says, without a
  // trailing separator.
  virtual Result<std::string> ProgramDataDir() = 0;
  // The current user's desktop folder as the shell knows it (redirected or
  // moved included), without a trailing separator.
  virtual Result<std::string> DesktopDir() = 0;
  // The full path of the running program's own file.
  virtual Result<std::string> ProgramPath() = 0;
  // Takes the machine-wide lock `name` (a bare name) for as long as the
  // returned object lives, in a place only administrators can make names
  // in. Nothing, with no error, when another process holds it or made it
  // first, whatever its access rules; so too for a second take within this
  // process.
  virtual Result<std::unique_ptr<MachineLock>> TakeMachineLock(std::string_view name) = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_SYSTEM_H_

// Starting external programs.
#ifndef ORVANTO_PLATFORM_PROCESS_H_
#define ORVANTO_PLATFORM_PROCESS_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace orvanto {

// How long Run lets a program run. A tool that hangs (PowerShell under an
// antivirus, say) must not hang the installer with it; every caller already
// treats a program that could not run as one it can do without.
inline constexpr std::chrono::seconds kRunLimit{60};

// How much of a program's output Run keeps. `netstat -ano` prints about
// 100 bytes a connection, so even a server with 300,000 connections stays
// below it; `tasklist` prints far less. Past it Run reads on and drops what
// comes, so a program that floods its output neither blocks nor fills the
// installer's memory, and is ended at the time limit like any other that
// does not end.
inline constexpr size_t kRunOutputCap = size_t{32} << 20;

// The error of a program that Run ended at its limit.
inline Error RunLimitError(std::string_view program, std::chrono::seconds limit) {
  return Error(Format("%s 运行超过 %d 秒，已终止", program, limit.count()));
}

// What a program printed (standard output and standard error together, in
// the order written, bytes unconverted) and how it ended.
struct CommandResult {
  std::string output;
  Status error;  // none for exit status 0
};

// A program started to run beside the installer. It never outlives the
// installer: it and whatever it starts end when this object is destroyed, or
// when the installer ends in any way, killed from outside included.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Ends it at once and waits until it has ended; failures (it may have
  // ended by itself) are ignored.
  virtual void TerminateAndWait() = 0;
};

// Every start hands the program its three standard streams and no other
// handle of the installer's, whatever another part of it made inheritable.
// Safe to call from several tasks at once: each start has its own pipe, job
// and handles, so two programs may run side by side.
class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` (a full path) in `workdir`, with the null device for
  // its input and output, and returns without waiting.
  virtual Result<std::unique_ptr<ChildProcess>> Start(std::string_view program,
                                                      const std::vector<std::string>& args,
                                                      std::string_view workdir) = 0;
  // Runs `program` with the null device as input and one pipe for both
  // output streams, read while it runs. A program still running (or whose
  // output is still held open by what it started) after the limit (kRunLimit
  // for the installer) is ended with everything it started, and the error is
  // RunLimitError's, with whatever it printed until then. Only the first
  // kRunOutputCap bytes of the output are kept; the rest is read and dropped.
  virtual CommandResult Run(std::string_view program, const std::vector<std::string>& args) = 0;
  // Runs `program` with the installer's own standard input and the null
  // device for its output, and waits until it ends, however long that takes:
  // it waits for the user.
  //
  // For both: a bare program name is looked up in the absolute entries of
  // PATH only, and the program runs in the system directory, never in the
  // installer's own (often a downloads folder), where cmd would look for
  // `mode` before anywhere else.
  virtual Status RunWithConsoleInput(std::string_view program,
                                     const std::vector<std::string>& args) = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_PROCESS_H_

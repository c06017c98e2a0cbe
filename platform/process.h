// Starting external programs.
#ifndef ORVANTO_PLATFORM_PROCESS_H_
#define ORVANTO_PLATFORM_PROCESS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanto {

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

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` (a full path) in `workdir`, with the null device for
  // its input and output, and returns without waiting.
  virtual Result<std::unique_ptr<ChildProcess>> Start(std::string_view program,
                                                      const std::vector<std::string>& args,
                                                      std::string_view workdir) = 0;
  // Runs `program` with the null device as input and one pipe for both
  // output streams, read while it runs; waits without a time limit.
  virtual CommandResult Run(std::string_view program, const std::vector<std::string>& args) = 0;
  // Runs `program` with the installer's own standard input and the null
  // device for its output, and waits until it ends. A bare program name is
  // looked up in the absolute entries of PATH only.
  virtual Status RunWithConsoleInput(std::string_view program,
                                     const std::vector<std::string>& args) = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_PROCESS_H_

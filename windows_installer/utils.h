// Console input, the wait for a key, and the process-wide Windows services.
#ifndef ORVANTO_WINDOWS_INSTALLER_UTILS_H_
#define ORVANTO_WINDOWS_INSTALLER_UTILS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/host.h"

namespace orvanto {

// The services installed at start-up (by main, or by a test's fixture).
Host& ProcessHost();
void SetProcessHost(const Host& host);

// Lines of standard input through one 4096-byte buffer, so text typed ahead
// of a prompt stays available to the next read.
class InputReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  // Up to and including the next line feed; at the end of input what was
  // read so far. The error ("EOF" at the end of input) comes only when not a
  // byte arrived.
  Result<std::string> ReadThroughNewline(Console& console);

 private:
  char buffer_[kBufferSize];
  size_t start_ = 0;
  size_t end_ = 0;
};

// Prints the prompt (if any), reads one line and strips the carriage returns
// and line feeds at its end. Nothing else is trimmed.
Result<std::string> readLine(std::string_view prompt);

// Asks a yes/no question; only "y", "yes", "Y" and "YES" mean yes.
Result<bool> confirmAction(std::string_view question);

// Waits for a key through the command interpreter's own pause, whose prompt
// is hidden. Every failure is ignored.
void pause();

// Starts the input reader afresh, for tests that feed new input.
void ResetInputReaderForTesting();

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_UTILS_H_

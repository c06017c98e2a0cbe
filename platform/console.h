// The process's standard streams. Output is raw bytes (UTF-8), one write per
// call, so concurrent lines never interleave inside a line.
#ifndef ORVANTO_PLATFORM_CONSOLE_H_
#define ORVANTO_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace orvanto {

// Where standard input comes from, as far as anyone could answer through it.
enum class StandardInput {
  kConsole,     // a console window someone may type into (locally or over a remote shell)
  kRedirected,  // a pipe or a file: what a program or a file says is the answer
  kNone,        // missing, or a device nobody types into (the null device)
};

class Console {
 public:
  virtual ~Console() = default;
  // Failures are ignored by every caller, so none is reported.
  virtual void WriteOut(std::string_view bytes) = 0;
  virtual void WriteErr(std::string_view bytes) = 0;
  // Reads what is available from standard input, at most `size` bytes.
  // 0 means the end of input.
  virtual Result<size_t> ReadIn(char* buffer, size_t size) = 0;
  // Switches console output to UTF-8 and, when standard output is a console
  // window, turns on its escape-sequence colours. Silent on every failure.
  virtual void EnableUtf8AndEscapes() = 0;
  // Makes `handler` the one thing run when the run is interrupted (Ctrl+C,
  // Ctrl+Break, or the console window closing), in place of any earlier one.
  // It runs on a thread of its own while the others carry on, so it must not
  // wait for them; once it returns, the process ends at once with exit
  // status 0xC000013A (STATUS_CONTROL_C_EXIT), as an interrupted program
  // does without a handler, and no library is told of its end. A second
  // interruption while it runs changes nothing.
  virtual void SetInterruptHandler(std::function<void()> handler) = 0;
  // For the run's last wait, once its outcome is settled: from now on to
  // the end of the process an interruption runs no handler and interrupts
  // nothing. Ctrl+C and Ctrl+Break are let by: the wait, a program in this
  // console that gets them too, ends on them as on a key, and the run goes
  // on to its end. A closing window, after which the system ends the
  // process anyway, ends it at once with `exit_status`.
  virtual void BeginClosingWait(int exit_status) = 0;
  virtual StandardInput InputKind() = 0;
  // Waits for one key, read in this process: at a console a key press (one
  // that types or moves; Shift, Ctrl and the like alone do not count), from
  // a pipe or a file one byte; nothing at all when input is missing or has
  // ended. After BeginClosingWait, Ctrl+C and Ctrl+Break end it as a key
  // does, whenever they came. Every failure ends the wait silently.
  virtual void WaitForKey() = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_CONSOLE_H_

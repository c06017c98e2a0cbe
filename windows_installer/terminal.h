// The installer's one terminal: every byte it prints, every answer it reads,
// the wait for a key, the download's progress bar and the debug lines pass
// through here. Whoever keeps a log of the run (telemetry) listens to it; no
// one else writes to standard output.
#ifndef ORVANTO_WINDOWS_INSTALLER_TERMINAL_H_
#define ORVANTO_WINDOWS_INSTALLER_TERMINAL_H_

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "common/palette.h"
#include "common/ui.h"
#include "platform/console.h"
#include "platform/process.h"

namespace orvanto {

// Told of each text as it is printed, in print order.
class TerminalListener {
 public:
  virtual ~TerminalListener() = default;
  virtual void OnPrinted(std::string_view text) = 0;
  // A line was read from standard input: on screen, the echo of its Enter
  // ended the line the prompt stood on, without passing through here.
  virtual void OnAnswered() {}
  // Whether what this listener keeps leaves the machine (the telemetry report
  // goes to the publisher). Such a listener is handed every text with the
  // parts kept from the public in their public form (Terminal::KeepFromPublic).
  virtual bool IsPublic() const { return false; }
};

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

// The process's exit status after a flow that completed (declined
// included), and after one that failed.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
// ERROR_INSTALL_ALREADY_RUNNING: deployment tools know to try again later.
inline constexpr int kExitAlreadyRunning = 1618;

class Terminal {
 public:
  // `processes` runs the command interpreter for the console size. `debug`
  // switches the debug lines on. `unattended`: nobody is at the keyboard, so
  // nothing is read from standard input and no key is waited for (see the
  // questions below).
  Terminal(Console& console, Processes& processes, bool debug, bool unattended = false);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Every text printed from now on reaches `listener` too, after the
  // console, in print order, until it is removed; null adds nothing. Safe to
  // call from any task.
  void AddListener(TerminalListener* listener);
  void RemoveListener(TerminalListener* listener);

  template <typename... Args>
  void Print(std::string_view format, const Args&... args) {
    PrintList(format, {FormatArg(args)...});
  }
  void PrintList(std::string_view format, std::initializer_list<FormatArg> args);

  // One line in a colour of the palette, reset at its end.
  void PrintColored(std::string_view color, std::string_view text);

  // The console kit, drawing through this terminal.
  const UI& Kit() const { return kit_; }

  bool debug() const { return debug_; }
  // The debug switch is decided after the first lines are printed.
  void SetDebug(bool debug) { debug_ = debug; }
  bool unattended() const { return unattended_; }
  // With the debug switch on: a blank line, then a bright white line with
  // "[DEBUG] ", the local time and the message. With it off: nothing, and
  // the values are not even formatted.
  template <typename... Args>
  void Debug(std::string_view format, const Args&... args) {
    if (debug_) DebugList(format, {FormatArg(args)...});
  }
  void DebugList(std::string_view format, std::initializer_list<FormatArg> args);

  // The console at 120 by 30 with UTF-8 and colours, once a run; silent on
  // every failure. Safe beside printing from another task.
  void Prepare();

  // Every question below goes through here. Prints the prompt (if any),
  // reads one line and strips the carriage returns and line feeds at its
  // end; nothing else is trimmed. Unattended, nothing is read: the prompt is
  // followed by `unattended_answer` and a line break, as if typed, and that
  // is the answer.
  Result<std::string> ReadLine(std::string_view prompt, std::string_view unattended_answer = "y");
  // Asks a yes/no question; only "y", "yes", "Y" and "YES" mean yes.
  // Unattended: yes.
  Result<bool> Confirm(std::string_view question);
  // The menu loop: prints `lead` (if any) and `prompt`, and asks again with
  // "无效的选项，请重试" until the trimmed, lower-cased answer is one of
  // `choices`, which it returns. Only a read error ends it otherwise.
  // With `otherwise`, a menu that asks once: any other answer, or input
  // that has ended, is taken as `otherwise`. Unattended: the first choice,
  // which is the one that goes on.
  Result<std::string> Choose(std::string_view lead, std::string_view prompt,
                             std::initializer_list<std::string_view> choices,
                             std::optional<std::string_view> otherwise = std::nullopt);
  // Prints `line` and waits for a key (Console::WaitForKey), read from
  // standard input itself: what was read ahead with an earlier answer stays
  // for the next question. Every failure is ignored. Unattended: neither.
  void PauseWith(std::string_view line);
  // The run's closing line, "\n按任意键退出...\n", and its last wait for a
  // key, once the outcome is settled: from here on Ctrl+C ends the wait as
  // a key does and the run still ends with `exit_status`, which a closing
  // window ends the process with at once. Unattended: neither line nor wait.
  void WaitToExit(int exit_status);

  // One state of the download bar, drawn over the line it stands on:
  // "\r下载进度: [███░░…] 49%  (1.0MB/2.0MB)  0.5MB/s" in bright yellow.
  void DrawProgress(int percent, double downloaded_mb, double total_mb, double speed_mb);

 private:
  Console& console_;
  Processes& processes_;
  // Read by the node probes' tasks while the main flow may set it.
  std::atomic<bool> debug_;
  std::atomic<bool> prepared_{false};
  const bool unattended_;
  const UI kit_;
  InputReader input_;
  std::mutex listener_mu_;
  std::vector<TerminalListener*> listeners_;

 public:
  // For what the console and the run log show whole but the publisher must
  // not see (a UNC path's server name): from now on every public listener
  // (TerminalListener::IsPublic) gets `public_form` wherever a printed text
  // holds `text`; the console and the other listeners get the text as
  // printed. What reaches the report without being printed (a step's error,
  // the run's last error) goes through PublicText on its way, as the
  // session's telemetry calls do. A blank `text` is ignored. Safe to call
  // from any task.
  void KeepFromPublic(std::string text, std::string public_form);
  // `text` as the public listeners get it.
  std::string PublicText(std::string_view text);

 private:
  std::string PublicTextLocked(std::string_view text) const;
  // Each text and its public form, guarded by listener_mu_.
  std::vector<std::pair<std::string, std::string>> kept_from_public_;
};

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_TERMINAL_H_

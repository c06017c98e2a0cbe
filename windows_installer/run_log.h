// The run's log file: every line the installer prints, kept on disk for the
// administrator who reads it after the run, in Notepad on Server 2016 if need
// be. UTF-8 with a byte-order mark and CRLF line ends; each line led by the
// local time it was printed; colours gone; the download bar in its last
// state only. The typed answers are not in it, as the console echoes them
// without the terminal. It listens to the terminal; the owner makes the file
// and hands over a sink that writes to it.
#ifndef ORVANTO_WINDOWS_INSTALLER_RUN_LOG_H_
#define ORVANTO_WINDOWS_INSTALLER_RUN_LOG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/local_time.h"
#include "windows_installer/terminal.h"

namespace orvanto {

// How many of the installer's logs stay in the folder, this run's included.
inline constexpr size_t kRunLogsKept = 20;


// Where the log's bytes go. Each call carries the byte-order mark or one
// whole line, and should reach the file before it returns, so a run that is
// killed keeps every line written until then.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// "orvanto-installer-YYYYMMDD-HHMMSS-PID.log" for a run begun at `started`.
std::string RunLogFileName(const LocalTime& started, uint32_t process_id);

// A file of the logs folder and when it was last written, as the file
// system keeps it (any steady count: only the order matters).
struct WrittenLog {
  std::string name;
  int64_t written = 0;
};

// The names among `logs` (the logs folder's listing) to delete so that the
// kRunLogsKept newest of the installer's logs remain, this run's log
// (`current`, listed yet or not) always among them. Only names that
// RunLogFileName could have made are ever named; nothing else in the folder
// counts or goes. Newest by the files' own write times, which a clock set
// back or a time zone changed since does not reorder as the names' times
// would; among equal times the later name stays.
std::vector<std::string> RunLogsToDelete(const std::vector<WrittenLog>& logs, std::string_view current);

// Turns printed texts into log lines. A line goes to the sink in one write
// when its line feed is printed: "HH:MM:SS.mmm ", the text and CRLF. The time
// is when the first character the line keeps was printed, so a prompt bears
// the time it was shown and the download bar the time of its last state. A
// line with nothing left to show is a bare CRLF. Escape sequences are
// dropped, and any ESC byte with them; every other byte passes as printed,
// UTF-8 or not. A carriage return not followed by a line feed starts the
// line over: what it held goes once the next character arrives. A line not
// yet ended is not written, so a run that is killed keeps its completed
// lines and loses the one under way (a download bar, a prompt waiting).
//
// Not thread-safe: the terminal calls OnPrinted under its own lock, one text
// at a time, and EndLine must be called under the same lock. It never prints
// through the terminal: it listens to it.
class RunLog : public TerminalListener {
 public:
  using Clock = std::function<LocalTime()>;

  // Writes the byte-order mark at once, so a log that cannot be written is
  // known before the first line.
  RunLog(LogSink& sink, Clock clock);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  void OnPrinted(std::string_view text) override;
  void OnAnswered() override { EndLine(); }

  // Ends the line under way as a line feed would; does nothing when it holds
  // nothing to show. For the answer typed after a prompt: the console's echo
  // of its Enter ends the prompt's line on screen, but never passes here.
  void EndLine();

  // The sink's first error; after it nothing more is written. The owner says
  // so in one debug line: printing from here would come back here.
  const Status& failure() const { return failure_; }

 private:
  enum class Escape { kNone, kStart, kControl, kIntermediate, kString };

  void Take(unsigned char c);
  void Keep(unsigned char c);
  void FinishLine();
  void Write(std::string_view bytes);

  LogSink& sink_;
  const Clock clock_;
  Status failure_;
  Escape escape_ = Escape::kNone;
  // A carriage return seen, not yet known to begin a CRLF or a redraw.
  bool pending_return_ = false;
  std::string line_;
  LocalTime line_time_;
  // One reading of the clock for all lines of one printed text.
  std::optional<LocalTime> now_;
};

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_RUN_LOG_H_

// Where the run's log lives: a new file in the installer's logs folder under
// the shared data folder, which only SYSTEM and the administrators may
// enter (the log holds the key and the web password), with the oldest logs
// beyond the kept number removed.
#ifndef ORVANTO_WINDOWS_INSTALLER_RUN_LOG_FILE_H_
#define ORVANTO_WINDOWS_INSTALLER_RUN_LOG_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/local_time.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "windows_installer/run_log.h"

namespace orvanto {

// "<ProgramData>\Orvanto\logs".
Result<std::string> RunLogsDir(System& system);

// The open log: its path, and the listener that writes it.
class RunLogFile {
 public:
  RunLogFile(std::string path, std::unique_ptr<FileWriter> writer, RunLog::Clock clock);
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  const std::string& path() const { return path_; }
  // Hand to the terminal as a listener.
  RunLog& log() { return log_; }

 private:
  class Sink : public LogSink {
   public:
    explicit Sink(std::unique_ptr<FileWriter> writer) : writer_(std::move(writer)) {}
    Status Write(std::string_view bytes) override { return writer_->Write(bytes.data(), bytes.size()); }

   private:
    std::unique_ptr<FileWriter> writer_;
  };

  const std::string path_;
  Sink sink_;
  RunLog log_;
};

// Takes: the file system, the system (for the shared data folder and the
// process id) and the run's start. Makes the logs folder and its parent
// admin-only where they are missing or where anyone else could reach into
// them (such a folder, and whatever it held, is removed and made anew),
// removes the logs beyond the kept number, and creates this run's log.
// Gives: the open log, or why there is none.
Result<std::unique_ptr<RunLogFile>> OpenRunLogFile(FileSystem& fs, System& system, const LocalTime& started,
                                                   RunLog::Clock clock);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_RUN_LOG_FILE_H_

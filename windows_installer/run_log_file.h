// Where the run's log lives: a new file in the installer's logs folder under
// the shared data folder, which only SYSTEM and the administrators may
// enter (the log holds the key and the web password), with the oldest logs
// beyond the kept number removed.
#ifndef ORVANTO_WINDOWS_INSTALLER_RUN_LOG_FILE_H_
#define ORVANTO_WINDOWS_INSTALLER_RUN_LOG_FILE_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/local_time.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "windows_installer/run_log.h"

namespace orvanto {

// The log's bytes from the run's first line on: kept in memory until the
// file is open, then written to it first, then each straight through. Safe
// to attach from another task than the one printing.
class DeferredLogSink : public LogSink {
 public:
  Status Write(std::string_view bytes) override;
  // From now on bytes go to `writer`, those kept so far first: the error of
  // that first write, if any.
  Status Attach(std::unique_ptr<FileWriter> writer);
  // There will be no file: what is kept goes, and nothing more is kept.
  void Drop();

 private:
  std::mutex mu_;
  std::string kept_;
  bool dropped_ = false;
  std::unique_ptr<FileWriter> writer_;
};

// How much of the logs folder a run may change.
enum class LogFolderUse {
  // The run holds the machine lock: the folders are made where missing, an
  // untrusted logs folder is set aside for a fresh one, old logs go.
  kRepair,
  // Another run holds it: a log only in a folder that is already trusted,
  // and nothing else touched.
  kAsItIs,
};

// The run's log file, created, with its path.
struct RunLogTarget {
  std::string path;
  std::unique_ptr<FileWriter> writer;
};

// Takes: the file system, the system (for the shared data folder and the
// process id), the run's start and what the run may change. With kRepair:
// makes the installer's data folder and its logs folder admin-only where
// they are missing; sets aside a logs folder that anyone else could reach
// into (or a link or file of its name) by one rename of its name, never
// entering or deleting it, and makes a fresh one; removes the logs beyond
// the kept number, oldest written first. A data folder that is not
// admin-only (or a link or file there) is never touched: whoever made it
// owns it, and the run goes without a log. Gives: this run's new log file,
// or why there is none.
Result<RunLogTarget> OpenRunLogFile(FileSystem& fs, System& system, const LocalTime& started, LogFolderUse use);

// OpenRunLogFile in two: the installer's data folder "<ProgramData>\Orvanto"
// (made admin-only where missing with kRepair, used where admin-only, else
// why not), and the log in its logs folder.
Result<std::string> InstallerDataFolder(FileSystem& fs, System& system, LogFolderUse use);
Result<RunLogTarget> OpenRunLogIn(FileSystem& fs, System& system, std::string_view data_folder,
                                  const LocalTime& started, LogFolderUse use);

// Takes: a path a deployment tool chose for the log, relative to the current
// directory or not. Gives: the log there, made afresh for SYSTEM and the
// administrators alone (FileSystem::ReplaceWithAdminOnlyLog) with its full
// path; or "无法创建运行日志 <path>: <reason>".
Result<RunLogTarget> OpenChosenRunLog(FileSystem& fs, std::string_view path);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_RUN_LOG_FILE_H_

#include "windows_installer/run_log_file.h"

#include <utility>
#include <vector>

#include "base/format.h"
#include "base/windows_path.h"
#include "windows_installer/bundle.h"

namespace orvanto {
namespace {

// The installer's own data folder: made where missing, used where trusted.
// Anything else there is someone else's: never entered, moved or deleted.
Status RequireDataFolder(FileSystem& fs, const std::string& dir, LogFolderUse use) {
  Result<PathKind> kind = fs.Kind(dir);
  if (!kind) return kind.error();
  if (*kind == PathKind::kMissing && use == LogFolderUse::kRepair) return fs.MakeAdminOnlyDirectory(dir);
  if (IsAdminOnlyDirectory(fs, dir)) return std::nullopt;
  return Errorf("%s 不是只有管理员可以访问的目录，本次运行不写日志", dir);
}

// The logs folder: made where missing; one that anyone else could reach
// into (whoever could would read the key and the password in every later
// log), or a link or file of its name, is set aside by one rename of its
// name, which moves the entry itself and follows no link, and a fresh one is
// made. What is set aside is never entered nor deleted: it may be anything.
Status RequireLogsFolder(FileSystem& fs, const std::string& dir, const LocalTime& started, uint32_t process_id,
                         LogFolderUse use) {
  if (IsAdminOnlyDirectory(fs, dir)) return std::nullopt;
  if (use == LogFolderUse::kAsItIs) return Errorf("%s 不是只有管理员可以访问的目录", dir);
  Result<PathKind> kind = fs.Kind(dir);
  if (!kind) return kind.error();
  if (*kind != PathKind::kMissing) {
    const std::string aside = Format("%s.untrusted-%04d%02d%02d-%02d%02d%02d-%d", dir, started.year, started.month,
                                     started.day, started.hour, started.minute, started.second, process_id);
    // A name of the same second and process taken already: another try.
    if (Result<std::string> moved = RenameToFreeName(fs, dir, NumberedNames(aside, 9)); !moved) return moved.error();
  }
  return fs.MakeAdminOnlyDirectory(dir);
}

}  // namespace

Status DeferredLogSink::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (writer_) return writer_->Write(bytes.data(), bytes.size());
  if (!dropped_) kept_.append(bytes);
  return std::nullopt;
}

Status DeferredLogSink::Attach(std::unique_ptr<FileWriter> writer) {
  std::lock_guard<std::mutex> lock(mu_);
  writer_ = std::move(writer);
  std::string kept = std::move(kept_);
  kept_.clear();
  if (kept.empty()) return std::nullopt;
  return writer_->Write(kept.data(), kept.size());
}

void DeferredLogSink::Drop() {
  std::lock_guard<std::mutex> lock(mu_);
  dropped_ = true;
  kept_.clear();
  kept_.shrink_to_fit();
}

Result<std::string> InstallerDataFolder(FileSystem& fs, System& system, LogFolderUse use) {
  Result<std::string> data = system.ProgramDataDir();
  if (!data) return data;
  std::string dir = JoinWindowsPath({*data, bundle::kDataFolderName});
  if (Status failed = RequireDataFolder(fs, dir, use)) return *failed;
  return dir;
}

Result<RunLogTarget> OpenRunLogIn(FileSystem& fs, System& system, std::string_view data_folder,
                                  const LocalTime& started, LogFolderUse use) {
  const std::string dir = JoinWindowsPath({data_folder, "logs"});
  if (Status failed = RequireLogsFolder(fs, dir, started, system.ProcessId(), use)) return *failed;

  const std::string name = RunLogFileName(started, system.ProcessId());
  if (use == LogFolderUse::kRepair) {
    // A log that cannot be removed now goes at a later run.
    if (Result<std::vector<std::string>> names = fs.ListDir(dir)) {
      std::vector<WrittenLog> logs;
      for (std::string& old : *names) {
        Result<int64_t> written = fs.ModifiedTime(JoinWindowsPath({dir, old}));
        if (written) logs.push_back({std::move(old), *written});
      }
      for (const std::string& old : RunLogsToDelete(logs, name)) (void)fs.RemoveFile(JoinWindowsPath({dir, old}));
    }
  }

  std::string path = JoinWindowsPath({dir, name});
  Result<std::unique_ptr<FileWriter>> writer = fs.CreateLogWriter(path);
  if (!writer) return writer.error();
  return RunLogTarget{std::move(path), std::move(*writer)};
}

Result<RunLogTarget> OpenRunLogFile(FileSystem& fs, System& system, const LocalTime& started, LogFolderUse use) {
  Result<std::string> data_folder = InstallerDataFolder(fs, system, use);
  if (!data_folder) return data_folder.error();
  return OpenRunLogIn(fs, system, *data_folder, started, use);
}

Result<RunLogTarget> OpenChosenRunLog(FileSystem& fs, std::string_view path) {
  Result<std::string> absolute = fs.Absolute(path);
  const std::string shown = absolute ? *absolute : std::string(path);
  if (!absolute) return Errorf("无法创建运行日志 %s: %w", shown, absolute.error());
  Result<std::unique_ptr<FileWriter>> writer = fs.ReplaceWithAdminOnlyLog(*absolute);
  if (!writer) return Errorf("无法创建运行日志 %s: %w", shown, writer.error());
  return RunLogTarget{*absolute, std::move(*writer)};
}

}  // namespace orvanto

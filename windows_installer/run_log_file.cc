#include "windows_installer/run_log_file.h"

#include <utility>
#include <vector>

#include "base/windows_path.h"

namespace orvanto {
namespace {

// A folder that anyone but SYSTEM and the administrators could reach into is
// not ours to trust: whoever owns it could read every log written there.
// It is removed (a link as a link) and made anew, as the install directory is.
Status MakeTrusted(FileSystem& fs, const std::string& dir) {
  Result<PathKind> kind = fs.Kind(dir);
  if (!kind) return kind.error();
  switch (*kind) {
    case PathKind::kMissing:
      break;
    case PathKind::kDirectory:
      if (Result<DirectorySecurity> security = fs.ReadDirectorySecurity(dir); security && IsAdminOnly(*security))
        return std::nullopt;
      if (Status failed = fs.RemoveTree(dir)) return failed;
      break;
    case PathKind::kLink:
      if (Status failed = fs.RemoveLink(dir)) return failed;
      break;
    case PathKind::kFile:
      if (Status failed = fs.RemoveFile(dir)) return failed;
      break;
  }
  return fs.MakeAdminOnlyDirectory(dir);
}

}  // namespace

Result<std::string> RunLogsDir(System& system) {
  Result<std::string> data = system.ProgramDataDir();
  if (!data) return data;
  return JoinWindowsPath({*data, "Orvanto", "logs"});
}

RunLogFile::RunLogFile(std::string path, std::unique_ptr<FileWriter> writer, RunLog::Clock clock)
    : path_(std::move(path)), sink_(std::move(writer)), log_(sink_, std::move(clock)) {}

Result<std::unique_ptr<RunLogFile>> OpenRunLogFile(FileSystem& fs, System& system, const LocalTime& started,
                                                   RunLog::Clock clock) {
  Result<std::string> dir = RunLogsDir(system);
  if (!dir) return dir.error();
  if (Status failed = MakeTrusted(fs, WindowsDirName(*dir))) return *failed;
  if (Status failed = MakeTrusted(fs, *dir)) return *failed;

  const std::string name = RunLogFileName(started, system.ProcessId());
  // A log that cannot be removed now goes at a later run.
  if (Result<std::vector<std::string>> names = fs.ListDir(*dir))
    for (const std::string& old : RunLogsToDelete(*names, name)) (void)fs.RemoveFile(JoinWindowsPath({*dir, old}));

  const std::string path = JoinWindowsPath({*dir, name});
  Result<std::unique_ptr<FileWriter>> writer = fs.CreateLogWriter(path);
  if (!writer) return writer.error();
  auto file = std::make_unique<RunLogFile>(path, std::move(*writer), std::move(clock));
  if (const Status& failed = file->log().failure()) return *failed;
  return file;
}

}  // namespace orvanto

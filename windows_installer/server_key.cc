#include "windows_installer/server_key.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "base/strings.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"

namespace orvanto {
namespace {

// None while the file cannot be opened: missing, or held by its writer.
std::optional<uint64_t> FileSize(FileSystem& fs, std::string_view path) {
  Result<std::unique_ptr<RandomAccessFile>> file = fs.OpenRandomAccessFile(path);
  if (!file) return std::nullopt;
  return (*file)->Size();
}

}  // namespace

Result<ServerKey> GenerateServerKey(Session& session, std::string_view install_dir) {
  FileSystem& fs = *session.host.files;
  Terminal& terminal = session.terminal;
  ServerKey key{JoinWindowsPath({install_dir, bundle::kPublicKeyFile}), ""};
  Result<std::unique_ptr<ChildProcess>> server =
      session.host.processes->Start(JoinWindowsPath({install_dir, bundle::kIdServer}), {}, install_dir);
  if (!server) return server.error();

  // The server creates the file before it writes the key into it, so a
  // file is taken as complete only once it holds something and its size
  // has not changed between two looks a moment apart.
  const auto deadline = std::chrono::steady_clock::now() + session.pacing.key_wait_limit;
  std::optional<uint64_t> written;  // the size the last look found, when not empty
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<uint64_t> size = FileSize(fs, key.path);
    const bool holds_something = size && *size > 0;
    if (holds_something && size == written) break;
    written = holds_something ? size : std::nullopt;
    std::this_thread::sleep_for(holds_something ? session.pacing.key_settle_interval
                                                : session.pacing.key_poll_interval);
  }

  (*server)->TerminateAndWait();
  terminal.PrintColored(palette::kBrightGreen, "done! hbbs is stopped");

  Result<std::string> content = ReadWholeFile(fs, key.path);
  if (!content) {
    terminal.PrintColored(palette::kBrightRed, "未能初始化 KEY");
    return key;
  }
  key.content = std::string(TrimSpace(*content));
  return key;
}

}  // namespace orvanto

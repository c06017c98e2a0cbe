#include "windows_installer/server_key.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "base/strings.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"

namespace orvanto {
namespace {

// The key, once the server has written it whole: the file holds a key and
// its writer has let it go. None while it is missing, empty or still held
// for writing: the server creates the file before it writes the key into
// it, so a file that can be read while its writer still holds it may hold
// half a key.
std::optional<std::string> CompleteKey(FileSystem& fs, std::string_view path) {
  Result<std::string> text = fs.ReadWholeFileUnlessWritten(path);
  if (!text) return std::nullopt;
  std::string key(TrimSpace(*text));
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace

Result<ServerKey> GenerateServerKey(Session& session, std::string_view install_dir) {
  FileSystem& fs = *session.host.files;
  Terminal& terminal = session.terminal;
  ServerKey key{JoinWindowsPath({install_dir, bundle::kPublicKeyFile}), ""};
  // Watched from before the server starts, so that no change it makes is
  // missed. Without a watch (a file system that gives none) the key is
  // looked for once each poll interval, as with a watch that sleeps through
  // a write.
  Result<std::unique_ptr<DirectoryWatch>> watched = fs.WatchDirectory(install_dir);
  std::unique_ptr<DirectoryWatch> watch = watched ? std::move(*watched) : nullptr;
  Result<std::unique_ptr<ChildProcess>> server =
      session.host.processes->Start(JoinWindowsPath({install_dir, bundle::kIdServer}), {}, install_dir);
  if (!server) return server.error();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + session.pacing.key_wait_limit;
  std::optional<std::string> complete = CompleteKey(fs, key.path);
  while (!complete) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    const auto wait = std::min(session.pacing.key_poll_interval,
                               std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    if (watch) {
      // A watch that breaks is dropped; the looks go on without it.
      if (!watch->WaitForChange(wait)) {
        watch.reset();
        std::this_thread::sleep_for(wait);
      }
    } else {
      std::this_thread::sleep_for(wait);
    }
    complete = CompleteKey(fs, key.path);
  }

  (*server)->TerminateAndWait();
  terminal.PrintColored(palette::kBrightGreen, "done! hbbs is stopped");

  if (complete) {
    key.content = std::move(*complete);
    return key;
  }
  // The limit passed: what the stopped server left is read as it is, and a
  // file that is missing, unreadable or holds no key is no key.
  Result<std::string> content = ReadWholeFile(fs, key.path);
  if (content) key.content = std::string(TrimSpace(*content));
  if (key.content.empty()) terminal.PrintColored(palette::kBrightRed, "未能初始化 KEY");
  return key;
}

}  // namespace orvanto

#include "windows_installer/server_key.h"

#include <chrono>
#include <thread>

#include "base/strings.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"

namespace orvanto {

Result<ServerKey> GenerateServerKey(Session& session, std::string_view install_dir) {
  FileSystem& fs = *session.host.files;
  Terminal& terminal = session.terminal;
  ServerKey key{JoinWindowsPath({install_dir, bundle::kPublicKeyFile}), ""};
  Result<std::unique_ptr<ChildProcess>> server =
      session.host.processes->Start(JoinWindowsPath({install_dir, bundle::kIdServer}), {}, install_dir);
  if (!server) return server.error();

  const auto deadline = std::chrono::steady_clock::now() + session.pacing.key_wait_limit;
  const auto key_present = [&] {
    Result<PathKind> kind = fs.Kind(key.path);
    return kind && *kind != PathKind::kMissing;
  };
  while (std::chrono::steady_clock::now() < deadline && !key_present())
    std::this_thread::sleep_for(session.pacing.key_poll_interval);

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

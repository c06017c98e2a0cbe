#include "windows_installer/configuration.h"

#include <string>

#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"

namespace orvanto {
namespace {

constexpr unsigned kWrittenFileMode = 0644;

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size())
    out.append(text.substr(start, at - start)).append(to);
  out.append(text.substr(start));
  return out;
}

}  // namespace

Status UpdateConfiguration(Session& session, std::string_view install_dir, std::string_view server_address) {
  FileSystem& fs = *session.host.files;
  Terminal& terminal = session.terminal;
  const auto& [api, conf, file] = bundle::kConfigPath;
  const std::string path = JoinWindowsPath({install_dir, api, conf, file});
  if (Result<PathKind> kind = fs.Kind(path); kind && *kind == PathKind::kMissing) {
    terminal.PrintColored(palette::kBrightRed, "未找到相关配置文件。");
    return std::nullopt;
  }
  Result<std::string> text = ReadWholeFile(fs, path);
  if (!text) return text.error();
  if (Status failed =
          WriteWholeFile(fs, path, ReplaceAll(*text, bundle::kAddressPlaceholder, server_address), kWrittenFileMode))
    return failed;
  terminal.Print("%s配置文件中的IP地址已更新为 %s%s\n", palette::kBrightGreen, server_address, palette::kReset);
  return std::nullopt;
}

}  // namespace orvanto

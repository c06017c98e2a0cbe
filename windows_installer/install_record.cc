// The steps that finish an installation: the server address into the
// configuration, the ID server's key, the record on the desktop, the summary.
#include <chrono>
#include <thread>

#include "base/local_time.h"
#include "base/strings.h"
#include "base/windows_path.h"
#include "windows_installer/installer.h"
#include "windows_installer/system_windows.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

constexpr std::string_view kAddressPlaceholder = "192.168.1.66";
constexpr std::string_view kRecordName = "Orvanto安装信息.txt";
constexpr unsigned kWrittenFileMode = 0644;

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size())
    out.append(text.substr(start, at - start)).append(to);
  out.append(text.substr(start));
  return out;
}

std::string WebConsoleAddress(std::string_view serverAddress) {
  return Format("http://%s:21114/_admin", serverAddress);
}

}  // namespace

std::string InstallRecordText(const InstallRecord& record) {
  const std::string rule(79, '=');
  std::string text;
  const auto line = [&text](std::string_view s) { text.append(s).append("\n"); };
  line(rule);
  line(std::string(25, ' ') + "Orvanto Server 安装信息");
  line(rule);
  line("");
  line("安装信息：");
  line("  • 安装目录: " + record.installDir);
  line("  • WebUI地址: " + WebConsoleAddress(record.serverAddress));
  line("  • 默认账号: admin");
  line("  • 默认密码: " + record.webPassword);
  line("");
  line("密钥信息：");
  line("  • 公钥路径: " + record.keyPath);
  line("  • 公钥内容: " + record.keyContent);
  line("");
  line("注意事项：");
  line("  • 已创建控制器桌面快捷方式，请在桌面打开并启动服务");
  line("  • 本软件中的API需要配合二次修改的客户端使用，官方客户端登录会无法连接");
  line("  • 如果因人为修改相关配置导致无法连接等问题不在支持范围内");
  line("  • 客户端下载及使用文档请访问: " + record.docsUrl);
  line("  • 本软件仅供个人学习和研究使用，请勿用于商业用途");
  line("");
  line("端口配置：");
  line("  • 如果您使用云服务器，请在安全组中放行以下端口：");
  line("    TCP: 21114-21119");
  line("    UDP: 21116");
  line("");
  line(rule);
  line("文件保存时间：" + record.savedAt);
  line(rule);
  return text;
}

Status Installer::updateConfig(std::string_view serverAddress) const {
  FileSystem& fs = *ProcessHost().files;
  const std::string path = JoinWindowsPath({installDir, "api", "conf", "config.yaml"});
  if (Result<PathKind> kind = fs.Kind(path); kind && *kind == PathKind::kMissing) {
    AppendLog("%s未找到相关配置文件。%s\n", bright::kRed, bright::kReset);
    return std::nullopt;
  }
  Result<std::string> text = ReadWholeFile(fs, path);
  if (!text) return text.error();
  if (Status failed = WriteWholeFile(fs, path, ReplaceAll(*text, kAddressPlaceholder, serverAddress),
                                     kWrittenFileMode))
    return failed;
  AppendLog("%s配置文件中的IP地址已更新为 %s%s\n", bright::kGreen, serverAddress, bright::kReset);
  return std::nullopt;
}

Result<GeneratedKey> Installer::generatePublicKey() const {
  Host& host = ProcessHost();
  GeneratedKey key{JoinWindowsPath({installDir, "id_ed25519.pub"}), ""};
  Result<std::unique_ptr<ChildProcess>> server =
      host.processes->Start(JoinWindowsPath({installDir, "hbbs.exe"}), {}, installDir);
  if (!server) return server.error();

  const auto deadline = std::chrono::steady_clock::now() + keyWaitLimit;
  const auto key_present = [&] {
    Result<PathKind> kind = host.files->Kind(key.path);
    return kind && *kind != PathKind::kMissing;
  };
  while (std::chrono::steady_clock::now() < deadline && !key_present())
    std::this_thread::sleep_for(keyPollInterval);

  (*server)->TerminateAndWait();
  AppendLog("%sdone! hbbs is stopped%s\n", bright::kGreen, bright::kReset);

  Result<std::string> content = ReadWholeFile(*host.files, key.path);
  if (!content) {
    AppendLog("%s未能初始化 KEY%s\n", bright::kRed, bright::kReset);
    return key;
  }
  key.content = std::string(TrimSpace(*content));
  return key;
}

Status Installer::saveInstallInfo(std::string_view serverAddress, std::string_view keyPath,
                                  std::string_view keyContent) const {
  Result<std::string> desktop = userDesktop();
  if (!desktop) return desktop.error();
  const InstallRecord record{installDir,
                             std::string(serverAddress),
                             std::string(keyPath),
                             std::string(keyContent),
                             settings.webPassword,
                             settings.docsUrl,
                             LocalTimestampText(std::chrono::system_clock::now())};
  const std::string path = JoinWindowsPath({*desktop, kRecordName});
  if (Status failed = WriteWholeFile(*ProcessHost().files, path, InstallRecordText(record), kWrittenFileMode))
    return failed;
  AppendLog("\n安装信息已保存到: %s\n", path);
  return std::nullopt;
}

void Installer::printComplete(std::string_view serverAddress, std::string_view keyPath,
                              std::string_view keyContent) const {
  uiInfo("安装目录", installDir);
  uiInfo("WebUI", WebConsoleAddress(serverAddress));
  uiInfo("默认账号", "admin");
  uiInfo("默认密码", settings.webPassword);
  uiInfo("公钥路径", keyPath);
  uiInfo("公钥内容", keyContent);
  uiSection("注意事项");
  uiNotice("已创建控制器桌面快捷方式，请在桌面打开并启动服务。");
  uiNotice("云服务器请放行 TCP 21114-21119 和 UDP 21116。");
  uiNotice("客户端下载及使用文档：" + settings.docsUrl);
}

}  // namespace orvanto

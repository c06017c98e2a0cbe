/*
 * Turns the outcome of an installation into text for the administrator: a file saved on the
 * desktop and a summary on the terminal. SaveInstallRecord gathers the values into an
 * InstallRecord, has InstallRecordText lay them out and writes the result. ServerAddressOfRecord
 * goes the other way and recovers the server address from such a text, so the web console line is
 * a format that writer and reader share.
 */
#include "windows_installer/install_record.h"

#include <chrono>

#include "base/format.h"
#include "base/strings.h"
#include "base/local_time.h"
#include "base/windows_path.h"
#include "windows_installer/bundle.h"
#include "windows_installer/host_setup.h"

namespace orvanto {
namespace {

constexpr unsigned kWrittenFileMode = 0644;

// Used for both the record and the summary. ServerAddressOfRecord spells out the parts around the
// address itself, so a change to this pattern must be made there too.
std::string WebConsoleAddress(std::string_view server_address) {
  return Format("http://%s:%d/_admin", server_address, bundle::kWebConsolePort);
}

// Shared by the writer and the reader so that the label cannot drift between them. Changing it
// makes records saved earlier unreadable to ServerAddressOfRecord.
constexpr std::string_view kWebConsoleLine = "  • WebUI地址: ";

// Where the administrator starts the services: the shortcut, or without one
// the control program itself.
std::string StartingPoint(std::string_view install_dir, bool shortcut_made) {
  // Neither text ends in a full stop, because PrintSummary adds one and the record leaves it out.
  if (shortcut_made) return "已创建控制器桌面快捷方式，请在桌面打开并启动服务";
  return Format("未能创建桌面快捷方式，请打开控制器 %s 并启动服务",
                JoinWindowsPath({install_dir, bundle::kControlProgram}));
}

}  // namespace

std::optional<std::string> ServerAddressOfRecord(std::string_view text) {
  // The line as InstallRecordText writes it: the web console's address
  // around the server address, line ends of either kind (an editor may have
  // saved it with CRLF).
  const std::string before = std::string(kWebConsoleLine) + "http://";
  // The port is part of the match, so a line with a different port is passed over.
  const std::string after = Format(":%d/_admin", bundle::kWebConsolePort);
  for (std::string_view line : Split(text, '\n')) {
    // Without this a line saved with CRLF would end in a carriage return and fail the ends_with
    // test.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(before) || !line.ends_with(after)) continue;
    // The two fixed parts cannot overlap, since one ends in "://" and the other starts with a
    // colon and the port. A line that passed both tests is therefore at least as long as both, and
    // the subtraction cannot wrap.
    const std::string_view address = line.substr(before.size(), line.size() - before.size() - after.size());
    // An empty address does not end the search. The result is copied because the pieces from Split
    // live only as long as the loop.
    if (!address.empty()) return std::string(address);
  }
  return std::nullopt;
}

std::string InstallRecordText(const InstallRecord& record) {
  const std::string rule(bundle::kRuleWidth, '=');
  std::string text;
  const auto line = [&text](std::string_view s) { text.append(s).append("\n"); };
  line(rule);
  line(std::string(25, ' ') + "Orvanto Server 安装信息");
  line(rule);
  line("");
  line("安装信息：");
  line("  • 安装目录: " + record.install_dir);
  // Nothing may be added after the address, as the reader expects the line to end there.
  line(std::string(kWebConsoleLine) + WebConsoleAddress(record.server_address));
  line("  • 默认账号: admin");
  line("  • 默认密码: " + record.web_password);
  line("");
  line("密钥信息：");
  line("  • 公钥路径: " + record.key_path);
  line("  • 公钥内容: " + record.key_content);
  line("");
  line("注意事项：");
  line("  • " + StartingPoint(record.install_dir, record.shortcut_made));
  line("  • 本软件中的API需要配合二次修改的客户端使用，官方客户端登录会无法连接");
  line("  • 如果因人为修改相关配置导致无法连接等问题不在支持范围内");
  line("  • 客户端下载及使用文档请访问: " + record.docs_url);
  line("  • 本软件仅供个人学习和研究使用，请勿用于商业用途");
  line("");
  line("端口配置：");
  line("  • 如果您使用云服务器，请在安全组中放行以下端口：");
  line(Format("    TCP: %d-%d", bundle::kFirstPort, bundle::kLastPort));
  line(Format("    UDP: %d", bundle::kUdpPort));
  line("");
  line(rule);
  line("文件保存时间：" + record.saved_at);
  line(rule);
  return text;
}

Status SaveInstallRecord(Session& session, std::string_view install_dir, std::string_view server_address,
                         const ServerKey& key, bool shortcut_made) {
  Result<std::string> desktop = MakeUserDesktop(session);
  if (!desktop) return desktop.error();
  // Filled by position, so the order must follow the fields of InstallRecord. Most are strings,
  // and two swapped ones would still compile.
  const InstallRecord record{std::string(install_dir),
                             std::string(server_address),
                             key.path,
                             key.content,
                             session.settings.web_password,
                             session.settings.docs_url,
                             LocalTimestampText(std::chrono::system_clock::now()),
                             shortcut_made};
  const std::string path = JoinWindowsPath({*desktop, bundle::kRecordName});
  // The path is printed only after the write has succeeded, so the administrator is not sent to a
  // file that was not saved.
  if (Status failed = WriteWholeFile(*session.host.files, path, InstallRecordText(record), kWrittenFileMode))
    return failed;
  session.terminal.Print("\n安装信息已保存到: %s\n", path);
  return std::nullopt;
}

// Works from its arguments and the session, not from the saved file, so it does not depend on
// SaveInstallRecord having succeeded.
void PrintSummary(Session& session, std::string_view install_dir, std::string_view server_address,
                  const ServerKey& key, bool shortcut_made) {
  const UI& kit = session.terminal.Kit();
  kit.Info("安装目录", install_dir);
  kit.Info("WebUI", WebConsoleAddress(server_address));
  kit.Info("默认账号", "admin");
  kit.Info("默认密码", session.settings.web_password);
  kit.Info("公钥路径", key.path);
  kit.Info("公钥内容", key.content);
  kit.Section("注意事项");
  kit.Notice(StartingPoint(install_dir, shortcut_made) + "。");
  kit.Notice(Format("云服务器请放行 TCP %d-%d 和 UDP %d。", bundle::kFirstPort, bundle::kLastPort, bundle::kUdpPort));
  kit.Notice("客户端下载及使用文档：" + session.settings.docs_url);
}

}  // namespace orvanto

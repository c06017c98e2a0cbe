// The address under which the server will be reached: the machine's public
// and LAN addresses, and the dialogue (or the command line's preset) that
// settles it.
#ifndef ORVANTO_WINDOWS_INSTALLER_SERVER_ADDRESS_H_
#define ORVANTO_WINDOWS_INSTALLER_SERVER_ADDRESS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

inline constexpr std::chrono::seconds kPublicAddressTimeout{5};

inline constexpr char kNoPublicAddressMessage[] = "无法获取公网IP，请检查网络连接";
inline constexpr char kNoLocalAddressMessage[] = "未找到可用的本地IP地址";
inline constexpr char kUserCancelledMessage[] = "用户取消安装";
inline constexpr char kCustomHostCancelledMessage[] = "用户取消自定义域名或IP配置";
// The dialogue's questions take typed answers; the unattended answer "y" is
// neither a number nor a host, and asking again would never end.
inline constexpr char kUnattendedDialogueMessage[] =
    "无人值守安装（--yes/-y）无法在对话中选择服务器地址，请指定 --cloud/-c、--lan/-l 或 --domain/-d";

inline constexpr char kNetworkMenu[] =
    "\n===========================================\n"
    "  网络环境配置:\n\n"
    "  1) 云服务器（自动获取公网IP）\n"
    "  2) 内网环境（手动配置内网IP）\n"
    "  3) 自定义域名或IP\n"
    "  q) 退出安装\n"
    "==========================================\n";

// Takes: the network mode and custom domain of the session's options, the
// public address endpoints of its settings. Gives: the server address (an
// IPv4 address or a host name), also handed to the telemetry as
// "config_ip"; or the cancellation, the read error, or why the preset mode
// found no address. Unattended without a preset mode: kUnattendedDialogueMessage,
// nothing asked.
Result<std::string> ChooseServerAddress(Session& session, std::string_view install_dir);

// The first public address endpoint that answers with an IPv4 address.
Result<std::string> FindPublicAddress(Session& session);

// The machine's LAN addresses, or the route probe's own address when it has
// none; possibly none at all, never an error.
std::vector<std::string> FindLocalAddresses(Session& session);

// The menu's second choice: the LAN addresses by number, asked until a
// valid one. Gives: the address, the read error, or that there is none.
// Unattended: kUnattendedDialogueMessage, nothing printed or asked.
Result<std::string> SelectLocalAddress(Session& session);

// The menu's third choice: a domain or IP typed in, asked again after a
// blank one, with a retry question after one that does not resolve.
// Unattended: kUnattendedDialogueMessage, nothing printed or asked.
Result<std::string> AskCustomHost(Session& session);

// Yes for an address that IsValidIp accepts (no lookup), or for a
// well-formed host name that the system's resolver finds.
bool IsValidHost(Session& session, std::string_view text);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_SERVER_ADDRESS_H_

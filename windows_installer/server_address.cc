#include "windows_installer/server_address.h"

#include <memory>

#include "base/strings.h"
#include "common/api.h"
#include "common/palette.h"
#include "platform/network.h"
#include "common/ip_address.h"

namespace orvanto {
namespace {

constexpr uint16_t kRouteProbePort = 80;

// A well-known public resolver: any route to it is the default route. The
// probe only connects a UDP socket, which sends nothing.
const IpBytes& RouteProbeDestination() {
  static const IpBytes destination{8, 8, 8, 8};
  return destination;
}

// The preset modes show what they chose in the kit's rows.
std::string Preset(Session& session, std::string_view mode, std::string address) {
  session.terminal.Kit().Info("网络模式", mode);
  session.terminal.Kit().Info("服务器地址", address);
  session.RecordFact("config_ip", address);
  return address;
}

Result<std::string> AskForAddress(Session& session, std::string_view install_dir) {
  Terminal& terminal = session.terminal;
  // The option rules keep an unattended run away from here; should one
  // arrive all the same, it ends rather than answers the menu for ever.
  if (terminal.unattended()) return Error(kUnattendedDialogueMessage);
  for (;;) {
    Result<std::string> choice = terminal.Choose(kNetworkMenu, "\n请输入选项（1/2/3/q）: ", {"1", "2", "3", "q"});
    if (!choice) return choice.error();
    if (*choice == "q") return Error(kUserCancelledMessage);
    Result<std::string> address = *choice == "1"   ? FindPublicAddress(session)
                                  : *choice == "2" ? SelectLocalAddress(session)
                                                   : AskCustomHost(session);
    if (!address) {
      terminal.Print("%s%v%s\n", palette::kBrightRed, address.error(), palette::kReset);
      continue;
    }
    if (address->empty()) continue;

    terminal.Print("\n当前设置:\n");
    terminal.Print("  • 服务器地址: %s\n", *address);
    terminal.Print("  • 安装目录: %s\n\n", install_dir);
    // Input that ended here counts as "not confirmed"; the menu's own read
    // then reports the end.
    Result<std::string> reply =
        terminal.Choose("", "确认使用此配置？(y: 确认, n: 重新配置, q: 退出): ", {"y", "n", "q"}, "n");
    if (*reply == "q") return Error(kUserCancelledMessage);
    if (*reply == "y") {
      session.RecordFact("config_ip", *address);
      return address;
    }
  }
}

// Nobody is there to pick among several addresses: the one the default
// route leaves from is the one other machines most likely reach.
std::string TakeRouteAddress(Session& session, const std::vector<std::string>& ips) {
  Result<IpBytes> local = session.host.network->RouteLocalAddress(RouteProbeDestination(), kRouteProbePort);
  const std::string routed = local ? IpText(*local) : std::string();
  for (const std::string& ip : ips) {
    if (ip != routed) continue;
    session.terminal.Print("检测到 %d 个本地IP地址，使用默认路由的地址: %s\n", ips.size(), ip);
    return ip;
  }
  session.terminal.Print("检测到 %d 个本地IP地址，使用第一个地址: %s\n", ips.size(), ips[0]);
  return ips[0];
}

}  // namespace

Result<std::string> SelectLocalAddress(Session& session) {
  Terminal& terminal = session.terminal;
  if (terminal.unattended()) return Error(kUnattendedDialogueMessage);
  const std::vector<std::string> ips = FindLocalAddresses(session);
  if (ips.empty()) return Error(kNoLocalAddressMessage);
  terminal.Print("\n可用的本地IP地址:\n");
  for (size_t i = 0; i < ips.size(); ++i) terminal.Print("  %d) %s\n", i + 1, ips[i]);
  for (;;) {
    Result<std::string> answer = terminal.ReadLine("\n请选择IP地址 (输入序号): ");
    if (!answer) return answer.error();
    const std::optional<int64_t> number = ParseDecimalInt(TrimSpace(*answer));
    if (!number || *number < 1 || *number > static_cast<int64_t>(ips.size())) {
      terminal.PrintColored(palette::kBrightRed, "无效的选择，请重试");
      continue;
    }
    const std::string& chosen = ips[static_cast<size_t>(*number - 1)];
    terminal.Print("\n已选择IP: %s\n", chosen);
    return chosen;
  }
}

Result<std::string> AskCustomHost(Session& session) {
  Terminal& terminal = session.terminal;
  if (terminal.unattended()) return Error(kUnattendedDialogueMessage);
  for (;;) {
    Result<std::string> answer = terminal.ReadLine("\n请输入域名或IP: ");
    if (!answer) return answer.error();
    const std::string host(TrimSpace(*answer));
    if (host.empty()) {
      terminal.PrintColored(palette::kBrightRed, "域名或IP不能为空");
      continue;
    }
    if (IsValidHost(session, host)) {
      terminal.Debug("验证域名/IP成功: %s", host);
      return host;
    }
    terminal.PrintColored(palette::kBrightRed, "无效的域名或IP，请重试");
    // An ended input reads as a plain "no".
    Result<std::string> retry = terminal.Choose("", "\n是否重试？(y/n): ", {"y", "n"}, "n");
    if (*retry != "y") return Error(kCustomHostCancelledMessage);
  }
}

bool IsValidHost(Session& session, std::string_view text) {
  if (IsValidIp(text)) return true;
  if (!MatchesHostNamePattern(text)) return false;
  return session.host.network->Resolves(text);
}

Result<std::string> FindPublicAddress(Session& session) {
  HttpClientOptions options;
  options.timeout = kPublicAddressTimeout;
  const std::unique_ptr<HttpClient> client = session.host.http->NewClient(options);
  // Each endpoint's failure is silent: only the last word counts.
  for (const std::string& url : session.settings.public_ip_endpoints) {
    session.terminal.Debug("尝试从 %s 获取公网IP", url);
    HttpRequest request;
    request.url = url;
    Result<HttpResponse> response = client->Do(request);
    if (!response) continue;
    const ReplyBody body = ReadReplyBody(*response);
    response->body.reset();
    if (body.error || response->status != 200) continue;
    const std::string_view address = TrimSpace(body.bytes);
    if (IsValidIp(address)) return std::string(address);
  }
  return Error(kNoPublicAddressMessage);
}

std::vector<std::string> FindLocalAddresses(Session& session) {
  Network& network = *session.host.network;
  std::vector<std::string> ips;
  if (Result<std::vector<IpBytes>> addresses = network.InterfaceAddresses()) ips = LocalIpsFrom(*addresses);
  if (ips.empty()) {
    // The route's own address is taken as it is, loopback or not.
    Result<IpBytes> local = network.RouteLocalAddress(RouteProbeDestination(), kRouteProbePort);
    if (local) {
      std::string text = IpText(*local);
      if (!text.empty()) ips.push_back(std::move(text));
    }
  }
  session.terminal.Debug("获取到的本地IP列表: %v", IpListText(ips));
  return ips;
}

Result<std::string> ChooseServerAddress(Session& session, std::string_view install_dir) {
  const std::string& mode = session.options.network_mode;
  if (mode == "lan") {
    const std::vector<std::string> ips = FindLocalAddresses(session);
    if (ips.empty()) return Error(kNoLocalAddressMessage);
    if (ips.size() == 1 || !session.terminal.unattended()) return Preset(session, "内网安装", ips[0]);
    return Preset(session, "内网安装", TakeRouteAddress(session, ips));
  }
  if (mode == "cloud") {
    Result<std::string> address = FindPublicAddress(session);
    if (!address) return address.error();
    return Preset(session, "云服务器", *address);
  }
  if (mode == "domain") {
    const std::string host(TrimSpace(session.options.custom_domain));
    if (!IsValidHost(session, host)) return Errorf("无效的域名或IP: %s", host);
    return Preset(session, "自定义域名/IP", host);
  }
  return AskForAddress(session, install_dir);
}

}  // namespace orvanto

#include "windows_installer/version_gate.h"
#include "windows_installer/version.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/strings.h"
#include "common/api.h"
#include "common/json_record.h"
#include "common/palette.h"

namespace orvanto {
namespace {

constexpr std::chrono::seconds kVersionTimeout{10};

}  // namespace

std::vector<int64_t> ParseVersionParts(std::string_view text) {
  std::vector<int64_t> parts;
  // A part that is not a plain decimal number counts as 0.
  for (const std::string& part : Split(text, '.')) parts.push_back(ParseDecimalInt(part).value_or(0));
  return parts;
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<int64_t> left = ParseVersionParts(a);
  std::vector<int64_t> right = ParseVersionParts(b);
  const size_t length = std::max(left.size(), right.size());
  left.resize(length, 0);
  right.resize(length, 0);
  for (size_t i = 0; i < length; ++i) {
    if (left[i] < right[i]) return -1;
    if (left[i] > right[i]) return 1;
  }
  return 0;
}

Status CheckVersion(Session& session) {
  Terminal& terminal = session.terminal;
  terminal.Print("\n%s正在检查版本...%s\n", palette::kBrightCyan, palette::kReset);

  HttpClientOptions options;
  options.timeout = kVersionTimeout;
  std::unique_ptr<HttpClient> client = session.host.http->NewClient(options);
  HttpRequest request;
  request.url = JoinApiUrl(session.settings.api_base, kVersionPath);
  request.headers.emplace_back("User-Agent", kAgentName);
  Result<HttpResponse> response = client->Do(request);
  if (!response) {
    terminal.Debug("版本检查失败: %v", response.error());
    return std::nullopt;
  }

  // Past this point every doubt lets the installation go on.
  const ReplyBody body = ReadReplyBody(*response);
  if (body.error || response->status != 200) return std::nullopt;
  std::string reported;
  if (DecodeJson(body.bytes, JsonRecord().Text("orvanto_windows_version", reported)))
    return std::nullopt;
  const std::string latest(TrimSpace(reported));
  if (latest.empty()) return std::nullopt;

  terminal.Debug("当前版本: %s", kInstallerVersion);
  terminal.Debug("最新版本: %s", latest);
  if (CompareVersions(kInstallerVersion, latest) >= 0) return std::nullopt;

  terminal.Print("\n%s发现新版本！%s\n", palette::kBrightRed, palette::kReset);
  // The amber set here stays on through the shop line and is reset there.
  terminal.Print("%s当前版本: %s\n", palette::kBrightYellow, kInstallerVersion);
  terminal.Print("最新版本: %s\n", latest);
  // The address is a value, not part of the format: a percent-encoded
  // address must print as it is.
  terminal.Print("\n请从 %s 获取最新版本的安装工具。%s\n", session.settings.shop_url, palette::kReset);
  return Error("当前版本不是最新版本");
}

}  // namespace orvanto

/*
 * Holds two gates for an installation: the installer must not be older than the version the server
 * reports, and the install directory must be missing, empty or given up for emptying. Both
 * Installer methods return an empty Status to go on and an error to stop. The version check rests
 * on compareVersion, which turns both texts into lists of numbers. It deletes nothing, while the
 * directory check removes files once force or a typed y allows it.
 */
#include "windows_installer/install_actions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "base/strings.h"
#include "base/windows_path.h"
#include "common/api.h"
#include "common/json_record.h"
#include "windows_installer/installer.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

// Bounds the version request, so a silent server ends in the failure branch of checkVersion, which
// lets the installation go on.
constexpr std::chrono::seconds kVersionTimeout{10};

// The sign is dropped from digits only for the character check, while part keeps a minus for
// from_chars: "-3" gives -3, "+7" gives 7, and "", "-" and "1a" give 0.
int64_t PartValue(std::string_view part) {
  std::string_view digits = part;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  // from_chars takes no '+', and refuses values that do not fit.
  if (part[0] == '+') part.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

std::vector<int64_t> parseVersionParts(std::string_view text) {
  std::vector<int64_t> parts;
  for (const std::string& part : Split(text, '.')) parts.push_back(PartValue(part));
  return parts;
}

int compareVersion(std::string_view a, std::string_view b) {
  std::vector<int64_t> left = parseVersionParts(a);
  std::vector<int64_t> right = parseVersionParts(b);
  const size_t length = std::max(left.size(), right.size());
  // Missing parts count as 0, so 2.0 becomes {2, 0, 0} and equals 2.0.0. Without the padding the
  // loop would read past the end of the shorter list.
  left.resize(length, 0);
  right.resize(length, 0);
  for (size_t i = 0; i < length; ++i) {
    // Parts compare as numbers, not as text: 1.10 against 1.9 gives 1, since 10 is greater than 9.
    if (left[i] < right[i]) return -1;
    if (left[i] > right[i]) return 1;
  }
  return 0;
}

Status Installer::checkInstallDirectory(std::string_view dir) const {
  FileSystem& fs = *ProcessHost().files;
  Result<PathKind> kind = fs.Kind(dir);
  if (kind && *kind == PathKind::kMissing) return fs.MakeDirs(dir);

  Result<std::vector<std::string>> names = fs.ListDir(dir);
  if (!names) return names.error();
  if (names->empty()) return std::nullopt;

  if (force) {
    AppendLog("\n%s--force 已启用，正在清空安装目录 %s%s\n", bright::kYellow, dir, bright::kReset);
  } else {
    AppendLog("\n%s警告: 安装目录 %s 已存在且不为空%s\n", bright::kYellow, dir, bright::kReset);
    AppendLog("%s继续安装将清空现有数据！%s\n", bright::kYellow, bright::kReset);
    // Ends only on y, n or a failed read. Without the return on failure, a closed input would be
    // asked again forever.
    for (;;) {
      Result<std::string> answer = readLine("\n是否继续安装？(y: 继续, n: 取消): ");
      if (!answer) return answer.error();
      const std::string choice = AsciiLower(TrimSpace(*answer));
      if (choice == "n") return Error("用户取消安装");
      if (choice == "y") break;
      AppendLog("%s无效的选项，请重试%s\n", bright::kRed, bright::kReset);
    }
  }

  // Byte order of the names, so what a failure leaves behind is predictable.
  std::sort(names->begin(), names->end());
  // The entries go one by one and the directory itself stays. The first failure returns, with
  // earlier names already gone and later ones not yet tried.
  for (const std::string& name : *names) {
    if (Status failed = RemoveAll(fs, JoinWindowsPath({dir, name})))
      return Errorf("无法清理目录 %s，请确保没有程序正在运行: %w", dir, *failed);
  }
  return std::nullopt;
}

Status Installer::checkVersion() const {
  AppendLog("\n%s正在检查版本...%s\n", bright::kCyan, bright::kReset);

  HttpClientOptions options;
  options.timeout = kVersionTimeout;
  std::unique_ptr<HttpClient> client = ProcessHost().http->NewClient(options);
  HttpRequest request;
  request.url = JoinAPIURL(settings.apiBase, kVersionPath);
  request.headers.emplace_back("User-Agent", kAgentName);
  Result<HttpResponse> response = client->Do(request);
  if (!response) {
    debugLog("版本检查失败: %v", response.error());
    return std::nullopt;
  }

  // Past this point every doubt lets the installation go on.
  const HTTPBody body = readHTTPBody(*response);
  if (body.error || response->status != 200) return std::nullopt;
  std::string reported;
  if (DecodeJson(body.bytes, JsonRecord().Text("orvanto_windows_version", reported)))
    return std::nullopt;
  const std::string latest(TrimSpace(reported));
  if (latest.empty()) return std::nullopt;

  debugLog("当前版本: %s", kInstallerVersion);
  debugLog("最新版本: %s", latest);
  // An equal version passes, and so does an installer newer than the reported one; only a strictly
  // older one reaches the error below.
  if (compareVersion(kInstallerVersion, latest) >= 0) return std::nullopt;

  AppendLog("\n%s发现新版本！%s\n", bright::kRed, bright::kReset);
  // The amber set here stays on through the shop line and is reset there.
  AppendLog("%s当前版本: %s\n", bright::kYellow, kInstallerVersion);
  AppendLog("最新版本: %s\n", latest);
  // The address is a value, not part of the format: a percent-encoded
  // address must print as it is.
  AppendLog("\n请从 %s 获取最新版本的安装工具。%s\n", settings.shopUrl, bright::kReset);
  return Error("当前版本不是最新版本");
}

}  // namespace orvanto

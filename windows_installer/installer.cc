#include "windows_installer/installer.h"

#include <chrono>

#include "base/local_time.h"
#include "base/strings.h"
#include "base/windows_path.h"
#include "windows_installer/announcement.h"
#include "windows_installer/download.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"
#include "windows_installer/utils.h"

namespace orvanto {

Installer::Installer(const InstallOptions& options, bool debug_on, NodeSelector selector,
                     InstallerSettings installer_settings)
    : debug(debug_on),
      force(options.force),
      networkMode(options.networkMode),
      customDomain(options.customDomain),
      nodeSelector(std::move(selector)),
      settings(std::move(installer_settings)) {}

Installer NewInstaller(const InstallOptions& options, bool debug, NodeSelector selector,
                       InstallerSettings settings) {
  return Installer(options, debug, std::move(selector), std::move(settings));
}

void Installer::debugLogList(std::string_view format, std::initializer_list<FormatArg> args) const {
  if (!debug) return;
  const std::string stamp = LocalTimestampText(std::chrono::system_clock::now());
  AppendLog("\n%s[DEBUG] %s - %s%s\n", bright::kWhite, stamp, FormatList(format, args), bright::kReset);
}

Status Installer::runStep(std::string_view label, const std::function<Status()>& action) {
  const auto started = std::chrono::steady_clock::now();
  uiStepStart(0, 0, label);
  Status failed = action();
  RecordStep(label, failed, std::chrono::steady_clock::now() - started);
  if (failed)
    uiStepFailed(label, *failed);
  else
    uiStepDone(label, std::chrono::steady_clock::now() - started);
  return failed;
}

Result<bool> Installer::showLicenseAgreement() const {
  uiBanner(Format("Orvanto 服务端部署工具 v%s", kInstallerVersion), "安装前请阅读并确认协议");
  uiSection("软件使用协议");
  uiNotice("本软件仅供个人学习和研究使用，请勿用于商业用途。");
  uiNotice("本软件不对使用过程中因个人配置导致的问题负责。");
  for (;;) {
    Result<std::string> answer =
        readLine("\n请确认您是否同意以上协议？\n如果不同意请输入 n 退出安装\n(y: 同意, n: 不同意): ");
    if (!answer) return answer.error();
    const std::string choice = AsciiLower(TrimSpace(*answer));
    if (choice == "n") return false;
    if (choice == "y") return true;
    AppendLog("%s无效的选项，请重试%s\n", bright::kRed, bright::kReset);
  }
}

Status Installer::Install() {
  const auto started = std::chrono::steady_clock::now();
  configureConsole();
  if (Status refused = requireAdmin()) return refused;
  if (Status failed = runStep("检查版本", [this] { return checkVersion(); })) return failed;
  showAnnouncement(settings);
  Result<bool> accepted = showLicenseAgreement();
  if (!accepted) return accepted.error();
  if (!*accepted) return Error("用户不同意协议，安装已取消");
  if (Status failed = runStep("检查运行进程", [this] { return checkRunningProcesses(); })) return failed;
  if (Status failed = runStep("检查端口", [this] { return checkPorts(); })) return failed;

  // The network stage prints no step lines but is recorded like a step.
  Result<std::string> serverAddress = configureNetwork();
  RecordStep("配置网络", serverAddress ? Status() : Status(serverAddress.error()), std::chrono::nanoseconds(0));
  if (!serverAddress) return serverAddress.error();

  if (Status failed = runStep("检查安装目录", [this] { return checkInstallDirectory(installDir); }))
    return failed;
  uiSection("安装进度");
  if (Status failed = installFiles(*serverAddress)) return failed;
  uiSection("安装完成");
  uiSuccess("Orvanto 服务端部署完成，耗时 " + uiDuration(std::chrono::steady_clock::now() - started));
  FinishTelemetry("success", "");
  AppendLog("\n按任意键退出...\n");
  pause();
  return std::nullopt;
}

Status Installer::installFiles(const std::string& serverAddress) {
  Host& host = ProcessHost();
  const std::string package = JoinWindowsPath({host.system->TempDir(), kPackageFileName});
  // However the stage ends, the package goes with it.
  struct DeletePackage {
    FileSystem& fs;
    const std::string& path;
    ~DeletePackage() { (void)fs.RemoveFile(path); }
  } delete_package{*host.files, package};

  if (Status failed = runStep("下载Orvanto", [&] {
        AppendLog("正在下载 Orvanto...\n");
        return downloadFileWithRetry(settings.packageFile, package);
      }))
    return failed;
  if (Status failed = runStep("解压文件", [&]() -> Status {
        AppendLog("%s正在解压文件...%s\n", bright::kYellow, bright::kReset);
        if (Status made = host.files->MakeDirs(installDir)) return made;
        if (Status unpacked = unzipFile(package, installDir)) return unpacked;
        AppendLog("%sOrvanto 已成功安装到 %s%s\n", bright::kGreen, installDir, bright::kReset);
        return std::nullopt;
      }))
    return failed;
  if (Status failed = runStep("更新配置文件", [&] { return updateConfig(serverAddress); })) return failed;
  if (Status failed = runStep("设置环境变量", [this] { return updateProcessPath(); })) return failed;
  if (Status failed = runStep("创建桌面快捷方式", [this] { return createDesktopShortcut(); })) return failed;
  GeneratedKey key;
  if (Status failed = runStep("生成连接密钥", [&]() -> Status {
        Result<GeneratedKey> generated = generatePublicKey();
        if (!generated) return generated.error();
        key = *generated;
        return std::nullopt;
      }))
    return failed;
  if (Status failed = runStep("保存安装信息", [&] { return saveInstallInfo(serverAddress, key.path, key.content); }))
    return failed;
  printComplete(serverAddress, key.path, key.content);
  return std::nullopt;
}

}  // namespace orvanto

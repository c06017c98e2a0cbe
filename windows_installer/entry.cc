#include "windows_installer/entry.h"

#include "base/strings.h"
#include "windows_installer/installer.h"
#include "windows_installer/options.h"
#include "windows_installer/settings.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

struct Action {
  std::string_view name;
  std::string_view errorPrefix;
  // Whether a flow that ends without error still posts the final report
  // here; the install and reinstall flows finish their own session.
  bool reportSuccess;
  Status (Installer::*flow)();
};

constexpr Action kUninstall{"uninstall", "卸载过程出错: ", true, &Installer::UninstallInteractive};
constexpr Action kReinstall{"reinstall", "重装过程出错: ", false, &Installer::Reinstall};
constexpr Action kInstall{"install", "安装过程出错: ", false, &Installer::Install};

}  // namespace

bool DecideDebugSwitch(bool debugFlag, const std::vector<std::string>& args, std::string_view debugCode) {
  constexpr std::string_view kPrefix = "--debug=";
  bool debug = debugFlag;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!StartsWith(args[i], kPrefix)) continue;
    debug = std::string_view(args[i]).substr(kPrefix.size()) == debugCode;
    if (debug)
      AppendLog("%s调试模式已启用。%s\n", bright::kGreen, bright::kReset);
    else
      AppendLog("%s调试模式授权失败。%s\n", bright::kRed, bright::kReset);
  }
  return debug;
}

std::optional<int> RefuseInvalidOptions(const InstallOptions& options) {
  const Status invalid = options.Validate();
  if (!invalid) return std::nullopt;
  AppendLog("%s%v%s\n", bright::kRed, *invalid, bright::kReset);
  return 1;
}

int RunEntryPoint(const std::vector<std::string>& args, const InstallerSettings& settings) {
  Host& host = ProcessHost();
  const std::string program = args.empty() ? std::string() : args[0];
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());

  const ParsedCommandLine parsed = ParseCommandLine(program, rest);
  if (parsed.outcome != ParsedCommandLine::Outcome::kParsed) {
    host.console->WriteErr(parsed.message);
    return parsed.exit_status;
  }

  const InstallOptions options = ChooseInstallOptions(parsed.flags);
  if (std::optional<int> refused = RefuseInvalidOptions(options)) return *refused;

  const bool debug = DecideDebugSwitch(parsed.flags.debug, args, settings.debugCode);
  const Action& action = parsed.flags.uninstall   ? kUninstall
                         : parsed.flags.reinstall ? kReinstall
                                                  : kInstall;

  InitTelemetry(*host.system, settings.apiBase, action.name, "pending", options.NetworkType());
  Installer installer = NewInstaller(options, debug, NewNodeSelector(debug), settings);

  if (Status failed = (installer.*action.flow)()) {
    FinishTelemetry("failed", failed->message());
    AppendLog("\n%s%v\n", action.errorPrefix, *failed);
    AppendLog("\n按任意键退出...\n");
    pause();
    return 1;
  }
  if (action.reportSuccess) FinishTelemetry("success", "");
  return 0;
}

}  // namespace orvanto

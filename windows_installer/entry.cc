#include "windows_installer/entry.h"

#include <memory>

#include "base/strings.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"
#include "windows_installer/install_sequence.h"
#include "windows_installer/options.h"
#include "windows_installer/session.h"
#include "windows_installer/settings.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/uninstall.h"

namespace orvanto {
namespace {

struct Action {
  std::string_view name;
  std::string_view error_prefix;
  // Whether a flow that ends without error still posts the final report
  // here; the install and reinstall flows finish their own.
  bool report_success;
  Status (*flow)(Session& session);
  // The one line an interruption leaves.
  std::string_view interrupted;
};

constexpr Action kUninstall{"uninstall", "卸载过程出错: ", true, UninstallInteractive, "卸载已中断"};
constexpr Action kReinstall{"reinstall", "重装过程出错: ", false, Reinstall, "重装已中断"};
constexpr Action kInstall{"install", "安装过程出错: ", false, Install, "安装已中断"};

}  // namespace

bool DecideDebugSwitch(Terminal& terminal, bool debug_flag, const std::vector<std::string>& args,
                       std::string_view debug_code) {
  constexpr std::string_view kPrefix = "--debug=";
  bool debug = debug_flag;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!StartsWith(args[i], kPrefix)) continue;
    debug = std::string_view(args[i]).substr(kPrefix.size()) == debug_code;
    if (debug)
      terminal.PrintColored(palette::kBrightGreen, "调试模式已启用。");
    else
      terminal.PrintColored(palette::kBrightRed, "调试模式授权失败。");
  }
  return debug;
}

std::optional<int> RefuseInvalidOptions(Terminal& terminal, const InstallOptions& options, bool installs) {
  const Status invalid = options.Validate(installs);
  if (!invalid) return std::nullopt;
  terminal.Print("%s%v%s\n", palette::kBrightRed, *invalid, palette::kReset);
  return 1;
}

int RunEntryPoint(const std::vector<std::string>& args, const InstallerSettings& settings, const Host& host) {
  const std::string program = args.empty() ? std::string() : args[0];
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());

  const ParsedCommandLine parsed = ParseCommandLine(program, rest);
  if (parsed.outcome != ParsedCommandLine::Outcome::kParsed) {
    host.console->WriteErr(parsed.message);
    return parsed.exit_status;
  }

  // What is printed before the debug decision and the telemetry exist.
  Terminal plain(*host.console, *host.processes, false);
  const InstallOptions options = ChooseInstallOptions(parsed.flags);
  if (std::optional<int> refused = RefuseInvalidOptions(plain, options, !parsed.flags.uninstall)) return *refused;
  const bool debug = DecideDebugSwitch(plain, parsed.flags.debug, args, settings.debug_code);
  const Action& action = parsed.flags.uninstall   ? kUninstall
                         : parsed.flags.reinstall ? kReinstall
                                                  : kInstall;

  std::unique_ptr<TelemetryRecorder> telemetry =
      OpenTelemetry(*host.system, settings.api_base, action.name, "pending", options.NetworkType());
  Terminal terminal(*host.console, *host.processes, debug);
  terminal.AddListener(telemetry.get());
  Session session{.host = host, .terminal = terminal, .telemetry = telemetry.get(), .settings = settings,
                  .options = options, .pacing = {}};

  // Ctrl+C, Ctrl+Break or a closed window while a flow runs: the Windows
  // layer ends the process after this returns; the job object takes the ID
  // server with it, and the temporary package goes with its handle. At the
  // closing wait the outcome is settled and this no longer runs.
  host.console->SetInterruptHandler([&terminal, what = action.interrupted] {
    terminal.Print("\n%s%s%s\n", palette::kBrightYellow, what, palette::kReset);
  });

  int status = kExitCompleted;
  if (Status failed = action.flow(session)) {
    session.FinishTelemetry("failed", failed->message());
    terminal.Print("\n%s%v\n", action.error_prefix, *failed);
    status = kExitFailed;
    terminal.WaitToExit(status);
  } else if (action.report_success) {
    session.FinishTelemetry("success", "");
  }
  host.console->SetInterruptHandler(nullptr);
  terminal.RemoveListener(telemetry.get());
  return status;
}

}  // namespace orvanto

#include "windows_installer/entry.h"

#include <chrono>
#include <memory>

#include "base/strings.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"
#include "windows_installer/install_sequence.h"
#include "windows_installer/options.h"
#include "windows_installer/run_log_file.h"
#include "windows_installer/session.h"
#include "windows_installer/settings.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/uninstall.h"

namespace orvanto {
namespace {

struct Action {
  std::string_view name;
  std::string_view error_prefix;
  Result<Ending> (*flow)(Session& session);
  // The one line an interruption leaves.
  std::string_view interrupted;
};

constexpr Action kUninstall{"uninstall", "卸载过程出错: ", UninstallInteractive, "卸载已中断"};
constexpr Action kReinstall{"reinstall", "重装过程出错: ", Reinstall, "重装已中断"};
constexpr Action kInstall{"install", "安装过程出错: ", Install, "安装已中断"};

// Every run takes it for the whole of its flow: two installers at once
// would empty and fill the same directory and the same temporary package.
constexpr std::string_view kRunLockName = "Global\\OrvantoInstallerRun";

// The run's log, when there is one, and what its end says of it.
class LogKeeper {
 public:
  LogKeeper(Terminal& terminal, const Host& host) : terminal_(terminal) {
    Result<std::unique_ptr<RunLogFile>> opened =
        OpenRunLogFile(*host.files, *host.system, LocalTimeOf(std::chrono::system_clock::now()),
                       [] { return LocalTimeOf(std::chrono::system_clock::now()); });
    if (!opened) {
      why_none_ = opened.error();
      return;
    }
    file_ = std::move(*opened);
    terminal_.AddListener(&file_->log());
  }
  ~LogKeeper() {
    if (file_) terminal_.RemoveListener(&file_->log());
  }

  // Once the debug switch is decided: why there is no log, if there is none.
  void SayWhyNone() {
    if (why_none_) terminal_.Debug("无法创建运行日志: %v", *why_none_);
  }

  // Where the log is, for a run that failed or that nobody watched; and,
  // under debug, why the log stopped short.
  void SayWhere(int exit_status) {
    if (!file_) return;
    // Printed from here it would come back to the log that failed; the
    // log ignores what comes after its failure.
    if (const Status& failed = file_->log().failure()) terminal_.Debug("写入运行日志失败: %v", *failed);
    if (exit_status != kExitCompleted || terminal_.unattended()) terminal_.Print("详细日志: %s\n", file_->path());
  }

 private:
  Terminal& terminal_;
  std::unique_ptr<RunLogFile> file_;
  Status why_none_;
};

// The end of every run that got past its options: the log line, then the
// closing line and its wait when `wait`. Gives the exit status.
int EndRun(Terminal& terminal, LogKeeper& log, int exit_status, bool wait) {
  log.SayWhere(exit_status);
  if (wait) terminal.WaitToExit(exit_status);
  return exit_status;
}

// A run that nobody can answer: in session 0 (a service, a task run as
// SYSTEM) the console is seen by no one, so a question would wait forever.
bool NobodyCanAnswer(const Host& host, const InstallOptions& options) {
  if (options.unattended) return false;
  Result<uint32_t> session = host.system->SessionId();
  return session && *session == 0;
}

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

  const InstallOptions options = ChooseInstallOptions(parsed.flags);
  // The one terminal of the run; the debug switch is decided once the
  // first lines are printed.
  Terminal terminal(*host.console, *host.processes, false, options.unattended);
  if (std::optional<int> refused = RefuseInvalidOptions(terminal, options, !parsed.flags.uninstall)) return *refused;
  LogKeeper log(terminal, host);
  terminal.SetDebug(DecideDebugSwitch(terminal, parsed.flags.debug, args, settings.debug_code));
  log.SayWhyNone();

  if (NobodyCanAnswer(host, options)) {
    terminal.PrintColored(palette::kBrightRed,
                          "当前运行在会话 0（服务或计划任务）中，无人能够应答提问，请使用 --yes/-y 进行无人值守安装");
    return EndRun(terminal, log, kExitFailed, false);
  }
  Result<std::unique_ptr<MachineLock>> lock = host.system->TakeMachineLock(kRunLockName);
  if (!lock) {
    // A lock the system cannot make at all does not keep the one run there is from going on.
    terminal.Debug("无法创建安装程序互斥锁: %v", lock.error());
  } else if (*lock == nullptr) {
    terminal.PrintColored(palette::kBrightRed, "另一个 Orvanto 安装程序正在运行，请等待它结束后再试");
    return EndRun(terminal, log, kExitAlreadyRunning, true);
  }

  const Action& action = parsed.flags.uninstall   ? kUninstall
                         : parsed.flags.reinstall ? kReinstall
                                                  : kInstall;
  std::unique_ptr<TelemetryRecorder> telemetry =
      OpenTelemetry(*host.system, settings.api_base, action.name, "pending", options.NetworkType());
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

  const Result<Ending> ended = action.flow(session);
  int status = kExitCompleted;
  bool wait = true;
  if (!ended) {
    session.FinishTelemetry("failed", ended.error().message());
    terminal.Print("\n%s%v\n", action.error_prefix, ended.error());
    status = kExitFailed;
  } else {
    if (*ended != Ending::kDeclinedUnreported) session.FinishTelemetry("success", "");
    wait = *ended == Ending::kCompleted || *ended == Ending::kRemoved;
  }
  status = EndRun(terminal, log, status, wait);
  // The removal is reported again once the key is pressed.
  if (ended && *ended == Ending::kRemoved) session.FinishTelemetry("success", "");
  host.console->SetInterruptHandler(nullptr);
  terminal.RemoveListener(telemetry.get());
  return status;
}

}  // namespace orvanto

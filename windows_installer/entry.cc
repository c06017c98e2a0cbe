#include "windows_installer/entry.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "base/strings.h"
#include "base/thread.h"
#include "base/windows_path.h"
#include "common/palette.h"
#include "windows_installer/bundle.h"
#include "windows_installer/install_sequence.h"
#include "windows_installer/options.h"
#include "windows_installer/replacement.h"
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
constexpr Action kUpgrade{"upgrade", "升级过程出错: ", Upgrade, "升级已中断"};
constexpr Action kInstall{"install", "安装过程出错: ", Install, "安装已中断"};

// Every run takes it for the whole of its flow: two installers at once
// would empty and fill the same directory and the same temporary package.
constexpr std::string_view kRunLockName = "OrvantoInstallerRun";

// The run's log from its first line on: kept in memory until its file is
// open, then written there, the kept lines first. Without a file, nothing.
class LogKeeper {
 public:
  explicit LogKeeper(Terminal& terminal)
      : terminal_(terminal), log_(sink_, [] { return LocalTimeOf(std::chrono::system_clock::now()); }) {
    terminal_.AddListener(&log_);
  }
  ~LogKeeper() {
    if (opening_.joinable()) opening_.join();
    terminal_.RemoveListener(&log_);
  }

  // Finds the installer's data folder and opens the log's file in its logs
  // folder (only the folder when the log has its file already), on a thread
  // of its own while the run goes on, or here without a thread to spare.
  // Gives the folder, for whoever needs it to wait for.
  std::shared_future<Result<std::string>> OpenBeside(const Host& host, const LocalTime& started, LogFolderUse use) {
    std::shared_future<Result<std::string>> found = found_.get_future().share();
    auto open = [this, &host, started, use] {
      Result<std::string> data_folder = InstallerDataFolder(*host.files, *host.system, use);
      if (!chosen_) Open(host, data_folder, started, use);
      found_.set_value(std::move(data_folder));
    };
    Result<std::thread> opening = StartThread(open);
    if (opening)
      opening_ = std::move(*opening);
    else
      open();
    opened_ = found;
    return found;
  }

  // The file the administrator named, in place of the logs folder. Gives why
  // it could not be made.
  Status OpenChosen(const Host& host, std::string_view path) {
    Result<RunLogTarget> target = OpenChosenRunLog(*host.files, path);
    if (!target) return target.error();
    chosen_ = true;
    Attach(std::move(*target));
    return std::nullopt;
  }

  // Waits until the log's file is open, or known not to be, then says why
  // there is none under debug (once, whoever asks first).
  void Settle() {
    if (opened_.valid()) opened_.wait();
    if (why_none_ && !said_why_none_.exchange(true)) terminal_.Debug("无法创建运行日志: %v", *why_none_);
  }

  // Where the log is; and, under debug, why it stopped short.
  void SayWhere() {
    if (path_.empty()) return;
    // Printed from here it would come back to the log that failed; the
    // log ignores what comes after its failure.
    const Status& failed = first_failure_ ? first_failure_ : log_.failure();
    if (failed) terminal_.Debug("写入运行日志失败: %v", *failed);
    terminal_.Print("详细日志: %s\n", path_);
  }

 private:
  Terminal& terminal_;
  DeferredLogSink sink_;
  RunLog log_;
  std::string path_;
  Status why_none_;
  Status first_failure_;
  bool chosen_ = false;
  std::promise<Result<std::string>> found_;
  std::shared_future<Result<std::string>> opened_;
  std::thread opening_;
  std::atomic<bool> said_why_none_ = false;

  void Open(const Host& host, const Result<std::string>& data_folder, const LocalTime& started, LogFolderUse use) {
    Result<RunLogTarget> target =
        data_folder ? OpenRunLogIn(*host.files, *host.system, *data_folder, started, use) : data_folder.error();
    if (!target) {
      why_none_ = target.error();
      sink_.Drop();
      return;
    }
    Attach(std::move(*target));
  }

  void Attach(RunLogTarget target) {
    path_ = std::move(target.path);
    first_failure_ = sink_.Attach(std::move(target.writer));
  }
};

// The end of every run that got past its options: the log's file waited
// for (under debug, why there is none), the log line for a run that failed
// or that nobody watched, then the machine lock let go (a window
// left at its last wait must not keep every later run out), then the
// closing line and its wait when `wait`. Gives the exit status.
int EndRun(Terminal& terminal, LogKeeper& log, int exit_status, bool wait,
           std::unique_ptr<MachineLock>* lock = nullptr) {
  log.Settle();
  if (exit_status != kExitCompleted || terminal.unattended()) log.SayWhere();
  if (lock != nullptr) lock->reset();
  if (wait) terminal.WaitToExit(exit_status);
  return exit_status;
}

// Why nobody could answer a question of this run, if nobody could: it would
// wait for ever. Whoever sits at a console can, locally or over a remote
// shell, in session 0 too; a pipe or a file answers for a program, but not
// in session 0 (a service, a task run as SYSTEM), where no one watches it.
std::optional<std::string_view> WhyNobodyCanAnswer(const Host& host, const InstallOptions& options) {
  if (options.unattended) return std::nullopt;
  switch (host.console->InputKind()) {
    case StandardInput::kConsole:
      return std::nullopt;
    case StandardInput::kNone:
      return "没有可供输入的控制台或标准输入，无人能够应答提问，请使用 --yes/-y 进行无人值守安装";
    case StandardInput::kRedirected:
      break;
  }
  Result<uint32_t> session = host.system->SessionId();
  if (session && *session == 0)
    return "当前运行在会话 0（服务或计划任务）中，无人能够应答提问，请使用 --yes/-y 进行无人值守安装";
  return std::nullopt;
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
  const LocalTime started = LocalTimeOf(std::chrono::system_clock::now());
  // The one terminal of the run, and its log from the first line; the debug
  // switch is decided once the first lines are printed.
  Terminal terminal(*host.console, *host.processes, false, options.unattended);
  if (std::optional<int> refused = RefuseInvalidOptions(terminal, options, !parsed.flags.uninstall)) return *refused;
  LogKeeper log(terminal);
  // A deployment tool collects the log where it said: without it there, the
  // run would leave nothing that tool can read, so it does nothing.
  if (!options.log.empty()) {
    if (Status failed = log.OpenChosen(host, options.log)) {
      terminal.Print("%s%v%s\n", palette::kBrightRed, *failed, palette::kReset);
      return kExitFailed;
    }
  }
  terminal.SetDebug(DecideDebugSwitch(terminal, parsed.flags.debug, args, settings.debug_code));

  // Whether another run holds the machine lock decides the first line, and
  // it is taken at once. The data folder and the log's file come beside the
  // flow, under the lock (its folders repaired and old logs removed only by
  // the run that holds it): the shell's lookup of the shared data folder loads
  // the window libraries, which would hold the first line back and, beside
  // the console's preparation, slow that too. The log keeps every line until
  // its file is open.
  Result<std::unique_ptr<MachineLock>> lock = host.system->TakeMachineLock(kRunLockName);
  terminal.Prepare();
  std::shared_future<Result<std::string>> data_folder =
      log.OpenBeside(host, started, lock && *lock ? LogFolderUse::kRepair : LogFolderUse::kAsItIs);

  if (std::optional<std::string_view> why = WhyNobodyCanAnswer(host, options)) {
    terminal.PrintColored(palette::kBrightRed, *why);
    return EndRun(terminal, log, kExitFailed, false);
  }
  if (!lock) {
    // A lock the system cannot make at all does not keep the one run there is from going on.
    terminal.Debug("无法创建安装程序互斥锁: %v", lock.error());
  } else if (*lock == nullptr) {
    terminal.PrintColored(palette::kBrightRed, "另一个 Orvanto 安装程序正在运行，请等待它结束后再试");
    return EndRun(terminal, log, kExitAlreadyRunning, true);
  }
  std::unique_ptr<MachineLock> held = lock ? std::move(*lock) : nullptr;

  const Action& action = parsed.flags.uninstall   ? kUninstall
                         : parsed.flags.reinstall ? kReinstall
                         : options.upgrade        ? kUpgrade
                                                  : kInstall;
  std::unique_ptr<TelemetryRecorder> telemetry =
      OpenTelemetry(*host.system, settings.api_base, action.name, "pending", options.NetworkType());
  terminal.AddListener(telemetry.get());
  Session session{.host = host, .terminal = terminal, .telemetry = telemetry.get(), .settings = settings,
                  .options = options, .pacing = {}, .data_folder = data_folder};

  // Ctrl+C, Ctrl+Break or a closed window while a flow runs: the Windows
  // layer ends the process after this returns; the job object takes the ID
  // server with it, and the temporary package goes with its handle. At the
  // closing wait the outcome is settled and this no longer runs.
  host.console->SetInterruptHandler([&terminal, &log, what = action.interrupted] {
    terminal.Print("\n%s%s%s\n", palette::kBrightYellow, what, palette::kReset);
    log.Settle();
    if (terminal.unattended()) log.SayWhere();
  });

  // Whatever this run is to do, an installation that an earlier one set
  // aside and did not finish replacing comes back first.
  RecoverUnfinishedReplacement(session);
  const Result<Ending> ended = action.flow(session);
  // Before the outcome, under debug, why the run kept no log.
  log.Settle();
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
  status = EndRun(terminal, log, status, wait, &held);
  // The removal is reported again once the key is pressed.
  if (ended && *ended == Ending::kRemoved) session.FinishTelemetry("success", "");
  host.console->SetInterruptHandler(nullptr);
  terminal.RemoveListener(telemetry.get());
  return status;
}

}  // namespace orvanto

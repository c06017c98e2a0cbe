// What every flow and step of a run is handed: the host's services, the one
// terminal, the telemetry recorder when there is one, the built-in settings and
// the administrator's choices. Nothing is reached through a process-wide object.
#ifndef ORVANTO_WINDOWS_INSTALLER_SESSION_H_
#define ORVANTO_WINDOWS_INSTALLER_SESSION_H_

#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread.h"
#include "platform/host.h"
#include "windows_installer/options.h"
#include "windows_installer/settings.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/terminal.h"

namespace orvanto {

// How long the run waits between tries; tests shorten them.
struct Pacing {
  // Before each further attempt of a download.
  std::chrono::milliseconds retry_pause{2000};
  // How long the ID server gets to write its key, and how often it is
  // looked for at least (a change in the install directory brings a look
  // sooner).
  std::chrono::milliseconds key_wait_limit{60000};
  std::chrono::milliseconds key_poll_interval{1000};
};

// How a flow that did not fail leaves the end of the run to the entry point.
enum class Ending {
  // The final report, then the closing wait: an installation or a
  // reinstallation that completed.
  kCompleted,
  // The final report, the closing wait, then the report once more: an
  // uninstallation that removed the bundle.
  kRemoved,
  // The final report and no wait: an uninstallation declined.
  kDeclined,
  // Neither: a reinstallation declined.
  kDeclinedUnreported,
};

struct Session {
  Host host;
  Terminal& terminal;
  // Null when the run keeps no telemetry.
  TelemetryRecorder* telemetry = nullptr;
  const InstallerSettings& settings;
  InstallOptions options;
  Pacing pacing;
  // The installer's own folder under the shared data folder, as the run
  // found or made it once it held the machine lock: admin-only, or why it is
  // not to be used. Settled beside the flow's first steps; reading it waits.
  std::shared_future<Result<std::string>> data_folder =
      SettledFuture<Result<std::string>>(Error("安装程序的数据目录尚未确定"));

  // The telemetry calls, which do nothing for a run without telemetry; what
  // they pass is masked as every printed text is for the report
  // (Terminal::KeepFromPublic).
  void RecordStep(std::string_view step, const Status& error, std::chrono::nanoseconds duration) const;
  void RecordFact(std::string_view key, std::string_view value) const;
  void FinishTelemetry(std::string_view status, std::string_view error_text) const;
};

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_SESSION_H_

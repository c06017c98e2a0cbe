// The run's telemetry session: every printed line, each step's outcome and a
// few named facts, kept in memory until the report is posted at the end.
// Absent for the whole run when NO_TELEMETRY is "1".
#ifndef ORVANTO_WINDOWS_INSTALLER_TELEMETRY_H_
#define ORVANTO_WINDOWS_INSTALLER_TELEMETRY_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "platform/system.h"

namespace orvanto {

inline constexpr std::string_view kInstallerVersion = "2.0.0";

// One recorded line; the fields are the report's keys.
struct logEntry {
  std::string Time;  // local HH:MM:SS
  std::string Level;  // "info" or "error"
  std::string Message;
};

// The report posted at the end of a run; fields are the JSON record's.
struct telemetryData {
  std::string RequestID;
  std::string Status;
  std::string ClientVersion;
  std::string OSInfo;
  std::string StartedAt;
  std::string EndedAt;
  int64_t DurationMs = 0;
  int64_t ExitCode = 0;
  std::vector<logEntry> Logs;
  std::string ErrorMessage;
  int64_t MemoryUsage = 0;
  std::map<std::string, std::string> CustomData;
};

// Compact JSON, members in the record's order, empty ones left out.
std::string EncodeTelemetryData(const telemetryData& data);

class telemetryClient {
 public:
  telemetryClient(std::string request_id, std::map<std::string, std::string> custom_data,
                  std::string report_url);

  const std::string requestID;
  const std::string clientVersion{kInstallerVersion};
  // Wall-clock for the report's start stamp, monotonic for the run's duration.
  const std::chrono::system_clock::time_point startTime;
  const std::chrono::steady_clock::time_point startMonotonic;
  const bool enabled = true;
  // Where reports are posted.
  const std::string reportURL;

  void addLog(std::string_view level, std::string_view message);
  void setCustomData(std::string_view key, std::string_view value);

  // Copies taken under the lock, so a report can be built while other tasks
  // still record.
  std::vector<logEntry> LogsSnapshot() const;
  std::map<std::string, std::string> CustomDataSnapshot() const;

  // Everything for one report, copied under one holding of the lock so no
  // line or fact is half in it.
  telemetryData buildReport(System& system, std::string_view status, int64_t exitCode,
                            std::string_view errorText) const;

 private:
  mutable std::mutex mu;
  std::vector<logEntry> logs;
  std::map<std::string, std::string> customData;
};

// Creates the process-wide session unless NO_TELEMETRY is exactly "1".
// Reports go to the telemetry endpoint under `apiBase`.
void InitTelemetry(System& system, std::string_view apiBase, std::string_view scriptType,
                   std::string_view configIP, std::string_view networkType);

// The process-wide session, or null when there is none.
telemetryClient* Telemetry();

// 32 lower-case hex digits from the secure random source; the wall-clock
// time in nanoseconds, in decimal, when that source fails.
std::string newRequestID(System& system);

// Records one step's outcome; no error means success.
void RecordStep(std::string_view step, const Status& error, std::chrono::nanoseconds duration);

// Posts a report of the run so far from a background task and waits for it
// at most 5 seconds. Silent whatever happens; nothing without a session.
void FinishTelemetry(std::string_view status, std::string_view errorText);

// Builds and posts one report, waiting for the exchange (10 s at most).
void submitTelemetry(std::string_view status, int64_t exitCode, std::string_view errorText);

// Writes the formatted text to standard output in one write, then copies it
// into the session's log. Every line the installer prints goes through here.
void AppendLogList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
void AppendLog(std::string_view format, const Args&... args) {
  AppendLogList(format, {FormatArg(args)...});
}

// Drops the process-wide session, so each test starts without one.
void ResetTelemetryForTesting();

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_TELEMETRY_H_

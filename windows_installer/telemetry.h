// The run's telemetry: every printed line (it listens to the terminal), each
// step's outcome and a few named facts, kept in memory until the report is
// posted at the end. There is none for the whole run when NO_TELEMETRY is "1".
#ifndef ORVANTO_WINDOWS_INSTALLER_TELEMETRY_H_
#define ORVANTO_WINDOWS_INSTALLER_TELEMETRY_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/http.h"
#include "platform/system.h"
#include "windows_installer/terminal.h"

namespace orvanto {

// One recorded line; the fields are the report's keys.
struct LogEntry {
  std::string time;  // local HH:MM:SS
  std::string level;  // "info" or "error"
  std::string message;
};

// The report posted at the end of a run.
struct TelemetryReport {
  std::string request_id;
  std::string status;
  std::string client_version;
  std::string os_info;
  std::string started_at;
  std::string ended_at;
  int64_t duration_ms = 0;
  int64_t exit_code = 0;
  std::vector<LogEntry> logs;
  std::string error_message;
  int64_t memory_usage = 0;
  std::map<std::string, std::string> custom_data;
};

// Compact JSON, members in the record's order, empty ones left out.
std::string EncodeTelemetryReport(const TelemetryReport& report);

// 32 lower-case hex digits from the secure random source; the wall-clock
// time in nanoseconds, in decimal, when that source fails.
std::string NewRequestId(System& system);

// Every method may be called from any task.
class TelemetryRecorder : public TerminalListener {
 public:
  TelemetryRecorder(std::string request_id, std::map<std::string, std::string> facts, std::string report_url);

  // Each printed text becomes one "info" line.
  void OnPrinted(std::string_view text) override { AddLog("info", text); }
  // The report goes to the publisher: printed texts come with what is kept
  // from the public masked.
  bool IsPublic() const override { return true; }
  void AddLog(std::string_view level, std::string_view message);
  void SetFact(std::string_view key, std::string_view value);
  // One line for the step's outcome (no error means success), and the step
  // as the run's last one.
  void RecordStep(std::string_view step, const Status& error, std::chrono::nanoseconds duration);

  std::vector<LogEntry> Logs() const;
  std::map<std::string, std::string> Facts() const;
  const std::string& request_id() const { return request_id_; }
  const std::string& report_url() const { return report_url_; }

  // Everything for one report, copied under one holding of the lock so no
  // line or fact is half in it.
  TelemetryReport BuildReport(System& system, std::string_view status, int64_t exit_code,
                              std::string_view error_text) const;

 private:
  const std::string request_id_;
  // Where reports are posted.
  const std::string report_url_;
  // Wall-clock for the report's start stamp, monotonic for the run's length.
  const std::chrono::system_clock::time_point started_;
  const std::chrono::steady_clock::time_point started_monotonic_;
  mutable std::mutex mu_;
  std::vector<LogEntry> logs_;
  std::map<std::string, std::string> facts_;
};

// The run's recorder unless NO_TELEMETRY is exactly "1". Reports go to the
// telemetry endpoint under `api_base`.
std::unique_ptr<TelemetryRecorder> OpenTelemetry(System& system, std::string_view api_base,
                                                 std::string_view script_type, std::string_view config_ip,
                                                 std::string_view network_type);

// Posts `body` as the report, waiting for the exchange (10 s at most).
// Silent whatever happens.
void PostReport(HttpTransport& transport, const std::string& url, const std::string& body);

// Builds a report of the run so far, posts it from a background task and
// waits for that at most 5 seconds; a task back in time has ended when this
// returns. Silent whatever happens. `transport` must outlive a post that
// outlasts the wait (the process's own does).
void FinishTelemetry(const TelemetryRecorder& recorder, HttpTransport& transport, System& system,
                     std::string_view status, std::string_view error_text);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_TELEMETRY_H_

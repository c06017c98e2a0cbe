#include "windows_installer/telemetry.h"

#include <memory>

#include "base/local_time.h"
#include "common/duration.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

// Written once by InitTelemetry before any other task exists, read without
// the lock afterwards.
std::unique_ptr<telemetryClient> g_session;

}  // namespace

telemetryClient::telemetryClient(std::string request_id, std::map<std::string, std::string> custom_data)
    : requestID(std::move(request_id)),
      startTime(std::chrono::system_clock::now()),
      startMonotonic(std::chrono::steady_clock::now()),
      customData(std::move(custom_data)) {}

void telemetryClient::addLog(std::string_view level, std::string_view message) {
  std::lock_guard<std::mutex> lock(mu);
  logs.push_back({LocalClockText(std::chrono::system_clock::now()), std::string(level),
                  std::string(message)});
}

void telemetryClient::setCustomData(std::string_view key, std::string_view value) {
  std::lock_guard<std::mutex> lock(mu);
  customData[std::string(key)] = std::string(value);
}

std::vector<logEntry> telemetryClient::LogsSnapshot() const {
  std::lock_guard<std::mutex> lock(mu);
  return logs;
}

std::map<std::string, std::string> telemetryClient::CustomDataSnapshot() const {
  std::lock_guard<std::mutex> lock(mu);
  return customData;
}

void InitTelemetry(System& system, std::string_view scriptType, std::string_view configIP,
                   std::string_view networkType) {
  if (system.GetEnv("NO_TELEMETRY") == "1") return;
  Result<std::string> host_name = system.HostName();
  const std::string os_info =
      Format("%s/%s (%s)", "windows", "amd64", host_name ? host_name.value() : std::string());
  std::map<std::string, std::string> custom_data{
      {"script_type", std::string(scriptType)},
      {"config_ip", std::string(configIP)},
      {"network_type", std::string(networkType)},
      {"os_info", os_info},
      {"arch", "amd64"},
  };
  g_session = std::make_unique<telemetryClient>(newRequestID(system), std::move(custom_data));
}

telemetryClient* Telemetry() { return g_session.get(); }

std::string newRequestID(System& system) {
  unsigned char bytes[16];
  if (system.RandomBytes(bytes, sizeof bytes)) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  std::string id;
  for (unsigned char b : bytes) {
    id += "0123456789abcdef"[b >> 4];
    id += "0123456789abcdef"[b & 15];
  }
  return id;
}

void RecordStep(std::string_view step, const Status& error, std::chrono::nanoseconds duration) {
  telemetryClient* session = Telemetry();
  if (session == nullptr || !session->enabled) return;
  std::string status;
  if (error) {
    status = "failed";
    session->addLog("error", Format("[Step] %s: %s - %v", step, status, *error));
  } else {
    status = "success";
    session->addLog("info", Format("[Step] %s: %s (耗时: %v)", step, status, CompactDuration(duration)));
  }
  session->setCustomData("last_step", step);
  session->setCustomData("last_step_status", status);
}

void FinishTelemetry(std::string_view /*status*/, std::string_view /*errorText*/) {}

void AppendLogList(std::string_view format, std::initializer_list<FormatArg> args) {
  const std::string text = FormatList(format, args);
  ProcessHost().console->WriteOut(text);
  if (telemetryClient* session = Telemetry(); session != nullptr && session->enabled)
    session->addLog("info", text);
}

void ResetTelemetryForTesting() { g_session.reset(); }

}  // namespace orvanto

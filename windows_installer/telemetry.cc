#include "windows_installer/telemetry.h"

#include <future>
#include <memory>
#include <thread>

#include "base/local_time.h"
#include "common/api.h"
#include "common/duration.h"
#include "common/json_record.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

constexpr std::chrono::seconds kTelemetryTimeout{10};
constexpr std::chrono::seconds kFinishWait{5};

// Written once by InitTelemetry before any other task exists, read without
// the lock afterwards.
std::unique_ptr<telemetryClient> g_session;

}  // namespace

telemetryClient::telemetryClient(std::string request_id, std::map<std::string, std::string> custom_data,
                                 std::string report_url)
    : requestID(std::move(request_id)),
      startTime(std::chrono::system_clock::now()),
      startMonotonic(std::chrono::steady_clock::now()),
      reportURL(std::move(report_url)),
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

void InitTelemetry(System& system, std::string_view apiBase, std::string_view scriptType,
                   std::string_view configIP, std::string_view networkType) {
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
  g_session = std::make_unique<telemetryClient>(newRequestID(system), std::move(custom_data),
                                                JoinAPIURL(apiBase, kTelemetryPath));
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

telemetryData telemetryClient::buildReport(System& system, std::string_view status, int64_t exitCode,
                                           std::string_view errorText) const {
  telemetryData data;
  data.RequestID = requestID;
  data.Status = std::string(status);
  data.ClientVersion = clientVersion;
  data.ExitCode = exitCode;
  data.ErrorMessage = std::string(errorText);

  std::lock_guard<std::mutex> lock(mu);
  if (auto it = customData.find("os_info"); it != customData.end()) data.OSInfo = it->second;
  data.StartedAt = Rfc3339LocalText(startTime);
  data.EndedAt = Rfc3339LocalText(std::chrono::system_clock::now());
  // The monotonic clock, so a wall-clock change during the run cannot
  // distort the length.
  data.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - startMonotonic)
                        .count();
  data.Logs = logs;
  data.MemoryUsage = system.HeapBytesInUse();
  data.CustomData = customData;
  return data;
}

std::string EncodeTelemetryData(const telemetryData& data) {
  Json report = Json::object();
  const auto text = [&report](const char* key, const std::string& value) {
    if (!value.empty()) report[key] = value;
  };
  const auto number = [&report](const char* key, int64_t value) {
    if (value != 0) report[key] = value;
  };
  report["request_id"] = data.RequestID;
  report["status"] = data.Status;
  text("client_version", data.ClientVersion);
  text("os_info", data.OSInfo);
  text("started_at", data.StartedAt);
  text("ended_at", data.EndedAt);
  number("duration_ms", data.DurationMs);
  number("exit_code", data.ExitCode);
  if (!data.Logs.empty()) {
    Json logs = Json::array();
    for (const logEntry& entry : data.Logs)
      logs.push_back(Json{{"time", entry.Time}, {"level", entry.Level}, {"message", entry.Message}});
    report["logs"] = std::move(logs);
  }
  text("error_message", data.ErrorMessage);
  number("memory_usage", data.MemoryUsage);
  if (!data.CustomData.empty()) {
    // std::map already holds the keys in ascending byte order.
    Json facts = Json::object();
    for (const auto& [key, value] : data.CustomData) facts[key] = value;
    report["custom_data"] = std::move(facts);
  }
  // Bytes that are not UTF-8 (a server's text, say) travel as U+FFFD.
  return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void submitTelemetry(std::string_view status, int64_t exitCode, std::string_view errorText) {
  telemetryClient* session = Telemetry();
  if (session == nullptr) return;
  Host& host = ProcessHost();
  const std::string body =
      EncodeTelemetryData(session->buildReport(*host.system, status, exitCode, errorText));

  HttpClientOptions options;
  options.timeout = kTelemetryTimeout;
  std::unique_ptr<HttpClient> client = host.http->NewClient(options);
  HttpRequest request;
  request.method = "POST";
  request.url = session->reportURL;
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(kAgentName)}};
  request.body = body;
  Result<HttpResponse> response = client->Do(request);
  if (response) (void)readHTTPBody(*response);
}

void FinishTelemetry(std::string_view status, std::string_view errorText) {
  telemetryClient* session = Telemetry();
  if (session == nullptr || !session->enabled) return;
  // One slot: the task can signal and end even when nobody waits any more.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, s = std::string(status), e = std::string(errorText)] {
    submitTelemetry(s, 0, e);
    done->set_value();
  }).detach();
  finished.wait_for(kFinishWait);
}

void AppendLogList(std::string_view format, std::initializer_list<FormatArg> args) {
  const std::string text = FormatList(format, args);
  ProcessHost().console->WriteOut(text);
  if (telemetryClient* session = Telemetry(); session != nullptr && session->enabled)
    session->addLog("info", text);
}

void ResetTelemetryForTesting() { g_session.reset(); }

}  // namespace orvanto

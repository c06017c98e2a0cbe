/*
 * Gathers a run's lines and facts in memory, turns them into a JSON report and posts it in the
 * background. OpenTelemetry makes the recorder with its first facts, or returns null when the run
 * opted out; AddLog, SetFact and RecordStep fill it under one mutex. FinishTelemetry takes a
 * snapshot through BuildReport, encodes it and gives the finished body to a thread that runs
 * PostReport. A report does not clear the recorder, so a later one repeats the earlier lines and
 * adds the new ones. Failures to send are dropped and do not reach the caller.
 */
#include "windows_installer/telemetry.h"
#include "windows_installer/version.h"

#include <future>
#include <thread>

#include "base/format.h"
#include "base/thread.h"
#include "base/local_time.h"
#include "common/api.h"
#include "common/duration.h"
#include "common/json_record.h"

namespace orvanto {
namespace {

// This limits the exchange itself, the next constant how long the run waits for it. A post that
// takes 7 s therefore outlasts the wait and carries on detached.
constexpr std::chrono::seconds kReportTimeout{10};
constexpr std::chrono::seconds kFinishWait{5};

}  // namespace

// Both clocks are read here, so the reported length counts from the recorder's creation, not from
// the first line.
TelemetryRecorder::TelemetryRecorder(std::string request_id, std::map<std::string, std::string> facts,
                                     std::string report_url)
    : request_id_(std::move(request_id)),
      report_url_(std::move(report_url)),
      started_(std::chrono::system_clock::now()),
      started_monotonic_(std::chrono::steady_clock::now()),
      facts_(std::move(facts)) {}

void TelemetryRecorder::AddLog(std::string_view level, std::string_view message) {
  std::lock_guard<std::mutex> lock(mu_);
  // The time is read with the lock held, so the lines stand in the order of their stamps unless
  // the wall clock is set back.
  logs_.push_back({LocalClockText(std::chrono::system_clock::now()), std::string(level), std::string(message)});
}

void TelemetryRecorder::SetFact(std::string_view key, std::string_view value) {
  std::lock_guard<std::mutex> lock(mu_);
  // A later value replaces the earlier one for the same key; no history is kept.
  facts_[std::string(key)] = std::string(value);
}

// AddLog and SetFact each take the lock themselves. Holding mu_ here would deadlock, since
// std::mutex is not recursive.
void TelemetryRecorder::RecordStep(std::string_view step, const Status& error, std::chrono::nanoseconds duration) {
  const std::string_view status = error ? "failed" : "success";
  if (error)
    AddLog("error", Format("[Step] %s: %s - %v", step, status, *error));
  else
    AddLog("info", Format("[Step] %s: %s (耗时: %v)", step, status, CompactDuration(duration)));
  SetFact("last_step", step);
  SetFact("last_step_status", status);
}

std::vector<LogEntry> TelemetryRecorder::Logs() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The copy is made before the lock is released, so the caller can read it while other tasks go
  // on logging.
  return logs_;
}

std::map<std::string, std::string> TelemetryRecorder::Facts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return facts_;
}

TelemetryReport TelemetryRecorder::BuildReport(System& system, std::string_view status, int64_t exit_code,
                                               std::string_view error_text) const {
  TelemetryReport report;
  report.request_id = request_id_;
  report.status = std::string(status);
  report.client_version = std::string(kInstallerVersion);
  report.exit_code = exit_code;
  report.error_message = std::string(error_text);

  // The fields above come from arguments and constants and need no lock. From here on the lock is
  // held, also across HeapBytesInUse, so nothing called below may log to this recorder.
  std::lock_guard<std::mutex> lock(mu_);
  // os_info is copied, not moved out: it appears at the top level of the report and again in
  // custom_data.
  if (auto it = facts_.find("os_info"); it != facts_.end()) report.os_info = it->second;
  report.started_at = Rfc3339LocalText(started_);
  report.ended_at = Rfc3339LocalText(std::chrono::system_clock::now());
  // The monotonic clock, so a wall-clock change during the run cannot
  // distort the length.
  report.duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_monotonic_)
          .count();
  report.logs = logs_;
  report.memory_usage = system.HeapBytesInUse();
  report.custom_data = facts_;
  return report;
}

std::unique_ptr<TelemetryRecorder> OpenTelemetry(System& system, std::string_view api_base,
                                                 std::string_view script_type, std::string_view config_ip,
                                                 std::string_view network_type) {
  // Tested first, so an opted-out run reads neither the host name nor the random source.
  if (system.GetEnv("NO_TELEMETRY") == "1") return nullptr;
  Result<std::string> host_name = system.HostName();
  // A host name that cannot be read leaves the brackets empty, "windows/amd64 ()", and does not
  // stop the recorder from being made.
  const std::string os_info = Format("%s/%s (%s)", "windows", "amd64", host_name ? host_name.value() : std::string());
  std::map<std::string, std::string> facts{
      {"script_type", std::string(script_type)},
      {"config_ip", std::string(config_ip)},
      {"network_type", std::string(network_type)},
      {"os_info", os_info},
      {"arch", "amd64"},
  };
  return std::make_unique<TelemetryRecorder>(NewRequestId(system), std::move(facts),
                                             JoinApiUrl(api_base, kTelemetryPath));
}

std::string NewRequestId(System& system) {
  unsigned char bytes[16];
  // A true result is an error, and the buffer is then left unused.
  if (system.RandomBytes(bytes, sizeof bytes)) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  std::string id;
  // The zero padding keeps the length fixed: byte 0x0a gives "0a", so 16 bytes make 32 digits.
  for (unsigned char b : bytes) id += Format("%02x", b);
  return id;
}

std::string EncodeTelemetryReport(const TelemetryReport& report) {
  Json json = Json::object();
  // Members come out in the order they are added, so the order of the calls below is the order in
  // the report. These two helpers skip empty text and zero, so an exit code of 0 does not appear.
  const auto text = [&json](const char* key, const std::string& value) {
    if (!value.empty()) json[key] = value;
  };
  const auto number = [&json](const char* key, int64_t value) {
    if (value != 0) json[key] = value;
  };
  // These two are written even when empty, unlike the members below.
  json["request_id"] = report.request_id;
  json["status"] = report.status;
  text("client_version", report.client_version);
  text("os_info", report.os_info);
  text("started_at", report.started_at);
  text("ended_at", report.ended_at);
  number("duration_ms", report.duration_ms);
  number("exit_code", report.exit_code);
  if (!report.logs.empty()) {
    Json logs = Json::array();
    for (const LogEntry& entry : report.logs)
      logs.push_back(Json{{"time", entry.time}, {"level", entry.level}, {"message", entry.message}});
    json["logs"] = std::move(logs);
  }
  text("error_message", report.error_message);
  number("memory_usage", report.memory_usage);
  if (!report.custom_data.empty()) {
    // std::map already holds the keys in ascending byte order.
    Json facts = Json::object();
    for (const auto& [key, value] : report.custom_data) facts[key] = value;
    json["custom_data"] = std::move(facts);
  }
  // Bytes that are not UTF-8 (a server's text, say) travel as U+FFFD.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PostReport(HttpTransport& transport, const std::string& url, const std::string& body) {
  HttpClientOptions options;
  options.timeout = kReportTimeout;
  std::unique_ptr<HttpClient> client = transport.NewClient(options);
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(kAgentName)}};
  request.body = body;
  Result<HttpResponse> response = client->Do(request);
  // The reply is read, but neither its status nor its text is looked at.
  if (response) (void)ReadReplyBody(*response);
}

void FinishTelemetry(const TelemetryRecorder& recorder, HttpTransport& transport, System& system,
                     std::string_view status, std::string_view error_text) {
  // Built and encoded on the caller's thread, so the task below needs neither the recorder nor
  // `system`, which it might outlive. The exit code is passed as 0 and so is left out of the JSON.
  std::string body = EncodeTelemetryReport(recorder.BuildReport(system, status, 0, error_text));
  // One slot: the task can signal and end even when nobody waits any more.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // The url and body are owned by the task; `transport` is captured by reference.
  Result<std::thread> post = StartThread([done, &transport, url = recorder.report_url(), body = std::move(body)] {
    PostReport(transport, url, body);
    done->set_value();
  });
  // A report that cannot be sent is dropped, as one that fails is.
  if (!post) return;
  // A report back in time has its thread joined: the run ends right after
  // this, and a thread still on its way out as the process ends can bring
  // the whole process down under Wine. Only one that outlasts the wait is
  // left to the process's end.
  if (finished.wait_for(kFinishWait) == std::future_status::ready)
    post->join();
  else
    post->detach();
}

}  // namespace orvanto

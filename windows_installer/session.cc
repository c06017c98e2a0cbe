#include "windows_installer/session.h"

namespace orvanto {

void Session::RecordStep(std::string_view step, const Status& error, std::chrono::nanoseconds duration) const {
  if (telemetry != nullptr) telemetry->RecordStep(step, error, duration);
}

void Session::RecordFact(std::string_view key, std::string_view value) const {
  if (telemetry != nullptr) telemetry->SetFact(key, value);
}

void Session::FinishTelemetry(std::string_view status, std::string_view error_text) const {
  if (telemetry != nullptr) orvanto::FinishTelemetry(*telemetry, *host.http, *host.system, status, error_text);
}

}  // namespace orvanto

#include "windows_installer/session.h"

namespace orvanto {

// What reaches the report here was not printed through the terminal, so it
// is masked as the report's listener has every printed text masked.

void Session::RecordStep(std::string_view step, const Status& error, std::chrono::nanoseconds duration) const {
  if (telemetry == nullptr) return;
  if (!error) return telemetry->RecordStep(step, error, duration);
  telemetry->RecordStep(step, Error(terminal.PublicText(error->message())), duration);
}

void Session::RecordFact(std::string_view key, std::string_view value) const {
  if (telemetry != nullptr) telemetry->SetFact(key, terminal.PublicText(value));
}

void Session::FinishTelemetry(std::string_view status, std::string_view error_text) const {
  if (telemetry != nullptr)
    orvanto::FinishTelemetry(*telemetry, *host.http, *host.system, status, terminal.PublicText(error_text));
}

}  // namespace orvanto

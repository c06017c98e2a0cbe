#include "windows_installer/testing/fake_run.h"

#include <regex>

namespace orvanto {

FakeRun::FakeRun(bool debug)
    : terminal(console, processes, debug),
      session{.host = {&console, &system, &processes, &http, &files, &network},
              .terminal = terminal,
              .settings = settings} {
  system.files = &files;
}

TelemetryRecorder* FakeRun::OpenTelemetry(std::string_view script_type, std::string_view network_type) {
  telemetry = ::orvanto::OpenTelemetry(system, kTestApiBase, script_type, "pending", network_type);
  session.telemetry = telemetry.get();
  terminal.SetListener(telemetry.get());
  return telemetry.get();
}

std::string MaskDebugTimes(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\[DEBUG\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - )"), "[DEBUG] T - ");
}

std::string DebugLine(const std::string& message) { return "\n\033[97m[DEBUG] T - " + message + "\033[0m\n"; }

}  // namespace orvanto

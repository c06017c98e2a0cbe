#include "windows_installer/testing/fake_run.h"

namespace orvanto {

FakeRun::FakeRun(bool debug)
    : terminal(console, processes, debug),
      session{.host = {&console, &system, &processes, &http, &files, &network},
              .terminal = terminal,
              .settings = settings} {}

TelemetryRecorder* FakeRun::OpenTelemetry(std::string_view script_type, std::string_view network_type) {
  telemetry = ::orvanto::OpenTelemetry(system, kTestApiBase, script_type, "pending", network_type);
  session.telemetry = telemetry.get();
  terminal.SetListener(telemetry.get());
  return telemetry.get();
}

}  // namespace orvanto

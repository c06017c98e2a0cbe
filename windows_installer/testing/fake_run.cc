/*
 * Builds a run whose terminal and session share one set of fake services, so what a flow does
 * through either shows up in the same fakes. ArrangeInstallation then fills those fakes for a
 * complete installation, and the two debug helpers make timestamped output comparable.
 */
#include "windows_installer/testing/fake_run.h"

#include <chrono>
#include <regex>

#include "platform/testing/zip_builder.h"

namespace orvanto {

FakeRun::FakeRun(bool debug, bool unattended)
    : terminal(console, processes, debug, unattended),
      session{.host = {&console, &system, &processes, &http, &files, &network, &registry, &firewall, &services},
              .terminal = terminal,
              .settings = settings} {
  system.files = &files;
  session.options.unattended = unattended;
}

// Meant to be called once per run: the terminal keeps the raw pointer, so replacing the recorder
// would leave it listening to a destroyed one. The `::orvanto::` prefix reaches the free function
// that this member's name hides.
TelemetryRecorder* FakeRun::OpenTelemetry(std::string_view script_type, std::string_view network_type) {
  telemetry = ::orvanto::OpenTelemetry(system, kTestApiBase, script_type, "pending", network_type);
  session.telemetry = telemetry.get();
  terminal.AddListener(telemetry.get());
  return telemetry.get();
}

void ArrangeInstallation(FakeRun& run) {
  run.settings.api_base = kTestApiBase;
  run.settings.package_file = "p.zip";
  run.settings.default_node_url = "http://default.invalid/";
  run.session.options.network_mode = "domain";
  run.session.options.custom_domain = "10.0.0.7";
  // No pause, so retries do not slow the tests.
  run.session.pacing.retry_pause = std::chrono::milliseconds(0);
  run.system.temp_dir = "C:\\Temp";
  run.system.env["USERPROFILE"] = "C:\\Users\\admin";
  run.files.AddDir("C:\\Temp");
  run.files.AddDir("C:\\Users\\admin\\Desktop");
  run.http.Reply("http://default.invalid/p.zip", {.body = BuildTestZip({{.name = "hbbs.exe", .content = "MZ"}})});
  // The key file is added by the start hook, not up front. The hook holds `run` by reference, so
  // it must not outlive it.
  run.processes.on_start = [&run] { run.files.AddFile("C:\\orvanto\\id_ed25519.pub", "KEY=\n"); };
  // The installer's own data folder, made when the run took its lock, and
  // the program it runs from.
  (void)run.files.MakeAdminOnlyDirectory("C:\\ProgramData\\Orvanto");
  run.session.data_folder = SettledFuture<Result<std::string>>(std::string("C:\\ProgramData\\Orvanto"));
  run.files.AddFile(run.system.program_path, "MZ installer");
}

// Replaces only the timestamp and keeps the rest, so the result can be compared with DebugLine.
std::string MaskDebugTimes(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\[DEBUG\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - )"), "[DEBUG] T - ");
}

std::string DebugLine(const std::string& message) { return "\n\033[97m[DEBUG] T - " + message + "\033[0m\n"; }

}  // namespace orvanto

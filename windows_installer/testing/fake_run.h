// A run on fakes of every Windows service: the terminal, the settings, the
// administrator's choices and, when a test opens it, the telemetry recorder,
// ready to hand to a flow or a step.
#ifndef ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_RUN_H_
#define ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_RUN_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/testing/fake_file_system.h"
#include "platform/testing/fake_http.h"
#include "platform/testing/fake_network.h"
#include "platform/testing/fakes.h"
#include "windows_installer/session.h"

namespace orvanto {

// The publisher address that tests' settings and recorders use.
inline constexpr char kTestApiBase[] = "https://api.orvanto.invalid";

// A flow's error, or none when it ended without one.
inline Status FailureOf(const Result<Ending>& ended) {
  if (ended) return std::nullopt;
  return ended.error();
}

struct FakeRun {
  // `unattended`: as with -yes, in the terminal and the options.
  explicit FakeRun(bool debug = false, bool unattended = false);
  FakeRun(const FakeRun&) = delete;
  FakeRun& operator=(const FakeRun&) = delete;

  // Opens the run's recorder as the entry point does (none under
  // NO_TELEMETRY=1, so call it after setting that) and lets it listen to the
  // terminal.
  TelemetryRecorder* OpenTelemetry(std::string_view script_type = "install",
                                   std::string_view network_type = "interactive");

  FakeConsole console;
  FakeSystem system;
  FakeProcesses processes;
  FakeHttpTransport http;
  FakeFileSystem files;
  FakeNetwork network;
  FakeRegistry registry;
  FakeFirewall firewall;
  FakeServices services;
  InstallerSettings settings;
  Terminal terminal;
  std::unique_ptr<TelemetryRecorder> telemetry;
  Session session;
};

// Makes `run` a machine on which an installation in domain mode (10.0.0.7)
// goes to its end once the administrator accepts the terms (the caller
// feeds the answer): the package on the default node, the desktop, and an
// ID server that writes its key at once. The publisher's service is
// kTestApiBase and answers nothing but what the caller scripts.
void ArrangeInstallation(FakeRun& run);

// Output with each debug line's local time replaced by "T", so that
// expected text can name it: "[DEBUG] T - message".
std::string MaskDebugTimes(const std::string& text);

// One debug line as it prints, its time masked.
std::string DebugLine(const std::string& message);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_RUN_H_

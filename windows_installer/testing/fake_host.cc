/*
 * Installs its own fakes as the process host on construction, with input reader and telemetry
 * reset, then clears the host and telemetry again on destruction.
 */
#include "windows_installer/testing/fake_host.h"

#include "windows_installer/telemetry.h"
#include "windows_installer/utils.h"

namespace orvanto {

FakeHost::FakeHost() {
  SetProcessHost({&console, &system, &processes, &http, &files, &network});
  ResetInputReaderForTesting();
  ResetTelemetryForTesting();
}

FakeHost::~FakeHost() {
  SetProcessHost({});
  ResetTelemetryForTesting();
}

}  // namespace orvanto

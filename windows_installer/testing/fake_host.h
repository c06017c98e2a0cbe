// Fakes of every Windows service, installed as the process host while a test
// runs, with the input reader and the telemetry session started afresh.
#ifndef ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_HOST_H_
#define ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_HOST_H_

#include "platform/testing/fakes.h"

namespace orvanto {

// All three fakes, installed as the process host for the test's lifetime.
class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeConsole console;
  FakeSystem system;
  FakeProcesses processes;
};

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_HOST_H_

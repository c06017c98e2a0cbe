// Fakes of every Windows service, installed as the process host while a test
// runs, with the input reader and the telemetry session started afresh.
#ifndef ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_HOST_H_
#define ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_HOST_H_

#include "platform/testing/fake_file_system.h"
#include "platform/testing/fake_http.h"
#include "platform/testing/fake_network.h"
#include "platform/testing/fakes.h"

namespace orvanto {

// The publisher address that tests' settings and sessions use.
inline constexpr char kTestApiBase[] = "https://api.orvanto.invalid";

// Every fake, installed as the process host for the test's lifetime.
class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeConsole console;
  FakeSystem system;
  FakeProcesses processes;
  FakeHttpTransport http;
  FakeFileSystem files;
  FakeNetwork network;
};

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_TESTING_FAKE_HOST_H_

// The Windows services that the installer's process-wide objects use. main
// installs the real ones once at start-up; tests install fakes.
#ifndef ORVANTO_PLATFORM_HOST_H_
#define ORVANTO_PLATFORM_HOST_H_

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/firewall.h"
#include "platform/http.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/system.h"

namespace orvanto {

struct Host {
  Console* console = nullptr;
  System* system = nullptr;
  Processes* processes = nullptr;
  HttpTransport* http = nullptr;
  FileSystem* files = nullptr;
  Network* network = nullptr;
  Registry* registry = nullptr;
  Firewall* firewall = nullptr;
  Services* services = nullptr;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_HOST_H_

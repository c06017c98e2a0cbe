// The service control manager, as the installer needs it: what a service
// runs, whether it runs, and its start and deletion.
#ifndef ORVANTO_PLATFORM_SERVICES_H_
#define ORVANTO_PLATFORM_SERVICES_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanto {

struct ServiceState {
  // The service's command line as registered (its binary path), program
  // first, as the service control manager keeps it.
  std::string command_line;
  bool running = false;
};

class Services {
 public:
  virtual ~Services() = default;
  // The service `name`, or nothing when there is none of that name.
  virtual Result<std::optional<ServiceState>> Query(std::string_view name) = 0;
  // Asks the service control manager to start it; returns without waiting
  // for it to be running.
  virtual Status Start(std::string_view name) = 0;
  // Marks the service for deletion: it goes once it has stopped and every
  // handle to it is closed. A service that is not there is no error.
  virtual Status Delete(std::string_view name) = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_SERVICES_H_

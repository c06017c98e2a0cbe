#ifndef ORVANTO_PLATFORM_SERVICES_WIN32_H_
#define ORVANTO_PLATFORM_SERVICES_WIN32_H_

#include "platform/services.h"

namespace orvanto {

// Each call connects to the service control manager and opens the service
// with only the rights that call needs, so none asks for more than the
// service's security allows.
class Win32Services : public Services {
 public:
  Result<std::optional<ServiceState>> Query(std::string_view name) override;
  Status Start(std::string_view name) override;
  Status Delete(std::string_view name) override;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_SERVICES_WIN32_H_

// Addresses and name resolution through Winsock and the IP Helper API.
#ifndef ORVANTO_PLATFORM_NETWORK_WIN32_H_
#define ORVANTO_PLATFORM_NETWORK_WIN32_H_

#include <mutex>

#include "platform/network.h"

namespace orvanto {

class Win32Network : public Network {
 public:
  // Winsock starts with the first operation that needs it, for the rest of
  // the process (not at start-up: loading it costs the installer's first
  // line time); every operation fails plainly when that did not work.
  Win32Network() = default;

  Result<std::vector<IpBytes>> InterfaceAddresses() override;
  Result<IpBytes> RouteLocalAddress(const IpBytes& destination, uint16_t port) override;
  bool Resolves(std::string_view name) override;

 private:
  int StartupError();

  std::once_flag started_;
  int startup_error_ = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_NETWORK_WIN32_H_

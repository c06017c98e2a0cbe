// Addresses and name resolution through Winsock and the IP Helper API.
#ifndef ORVANTO_PLATFORM_NETWORK_WIN32_H_
#define ORVANTO_PLATFORM_NETWORK_WIN32_H_

#include "platform/network.h"

namespace orvanto {

class Win32Network : public Network {
 public:
  // Starts Winsock for the rest of the process; every operation fails
  // plainly when that did not work.
  Win32Network();

  Result<std::vector<IpBytes>> InterfaceAddresses() override;
  Result<IpBytes> RouteLocalAddress(const IpBytes& destination, uint16_t port) override;
  bool Resolves(std::string_view name) override;

 private:
  int startup_error_ = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_NETWORK_WIN32_H_

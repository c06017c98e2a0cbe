// A scripted network: fixed interface addresses, a fixed route probe answer
// and a set of names that resolve; every question kept.
#ifndef ORVANTO_PLATFORM_TESTING_FAKE_NETWORK_H_
#define ORVANTO_PLATFORM_TESTING_FAKE_NETWORK_H_

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/network.h"

namespace orvanto {

class FakeNetwork : public Network {
 public:
  Result<std::vector<IpBytes>> InterfaceAddresses() override;
  Result<IpBytes> RouteLocalAddress(const IpBytes& destination, uint16_t port) override;
  bool Resolves(std::string_view name) override;

  std::vector<IpBytes> addresses;
  bool addresses_fail = false;
  // What the route probe finds; none: the socket cannot be connected.
  std::optional<IpBytes> route;
  std::set<std::string, std::less<>> resolvable;

  int address_queries = 0;
  std::vector<std::pair<IpBytes, uint16_t>> route_probes;
  std::vector<std::string> lookups;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_FAKE_NETWORK_H_

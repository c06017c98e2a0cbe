#include "platform/testing/fake_network.h"

namespace orvanto {

Result<std::vector<IpBytes>> FakeNetwork::InterfaceAddresses() {
  ++address_queries;
  if (addresses_fail) return Error("GetAdaptersAddresses: 拒绝访问。");
  return addresses;
}

Result<IpBytes> FakeNetwork::RouteLocalAddress(const IpBytes& destination, uint16_t port) {
  route_probes.emplace_back(destination, port);
  if (!route) return Error("connect: 无法访问网络。");
  return *route;
}

bool FakeNetwork::Resolves(std::string_view name) {
  lookups.emplace_back(name);
  return resolvable.count(name) > 0;
}

}  // namespace orvanto

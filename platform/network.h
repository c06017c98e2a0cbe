// The machine's own addresses and the system's name resolver. Raw facts
// only: which addresses count as the machine's LAN addresses is decided by
// the installer, so that choice is tested without a network.
#ifndef ORVANTO_PLATFORM_NETWORK_H_
#define ORVANTO_PLATFORM_NETWORK_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanto {

// An IP address as its bytes in network order: 4 for IPv4, 16 for IPv6.
using IpBytes = std::vector<uint8_t>;

class Network {
 public:
  virtual ~Network() = default;

  // Every address the system lists for each adapter, whatever the adapter's
  // kind or state, adapter by adapter in the system's order: the unicast
  // addresses (which carry a prefix length) and then the anycast ones (bare).
  virtual Result<std::vector<IpBytes>> InterfaceAddresses() = 0;

  // The local address the system picks for a route to `destination`:port,
  // found by connecting a UDP socket, which sends no datagram.
  virtual Result<IpBytes> RouteLocalAddress(const IpBytes& destination, uint16_t port) = 0;

  // True when the system's resolver finds at least one address, of either
  // family, for `name`. No time limit of its own.
  virtual bool Resolves(std::string_view name) = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_NETWORK_H_

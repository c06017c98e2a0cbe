// The Windows firewall's rules, as the installer needs them: inbound rules
// that let the servers' ports through, kept together in one group so they
// are found and removed as one.
#ifndef ORVANTO_PLATFORM_FIREWALL_H_
#define ORVANTO_PLATFORM_FIREWALL_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanto {

struct FirewallRule {
  enum class Protocol { kTcp, kUdp };
  std::string name;
  std::string group;
  Protocol protocol = Protocol::kTcp;
  // One port or a range, as the firewall writes them ("21116", "21114-21119").
  std::string local_ports;

  bool operator==(const FirewallRule&) const = default;
};

class Firewall {
 public:
  virtual ~Firewall() = default;
  // Adds `rule` as an enabled inbound rule that allows its protocol and
  // local ports for every program, from any address, in every profile.
  virtual Status AddInboundAllowRule(const FirewallRule& rule) = 0;
  // The rules whose group is `group` (letter case as Windows compares it:
  // ignored), as the firewall keeps them now.
  virtual Result<std::vector<FirewallRule>> RulesOfGroup(std::string_view group) = 0;
  // Removes every rule whose group is `group`. None there is no error.
  virtual Status RemoveGroup(std::string_view group) = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_FIREWALL_H_

#ifndef ORVANTO_PLATFORM_FIREWALL_WIN32_H_
#define ORVANTO_PLATFORM_FIREWALL_WIN32_H_

#include "platform/firewall.h"

namespace orvanto {

// The firewall's policy object (INetFwPolicy2), made in process for each
// call. An error names the call that failed and its HRESULT, so a firewall
// that is stopped, locked by policy or only partly there is told apart. An
// empty group is refused: every rule without a group would be in it.
class Win32Firewall : public Firewall {
 public:
  // Done only once the firewall gives back a rule of that name in that
  // group: some firewalls (Wine's) answer S_OK to the add and keep nothing.
  // A rule of the same name outside the group may be the one given back;
  // the add then fails, so rule names are best kept to one group.
  Status AddInboundAllowRule(const FirewallRule& rule) override;
  // Only TCP and UDP rules are listed: a rule of the group with any other
  // protocol has no FirewallRule to stand for it. RemoveGroup removes it
  // all the same.
  Result<std::vector<FirewallRule>> RulesOfGroup(std::string_view group) override;
  // The firewall removes rules by name only, so a rule outside the group
  // that shares a name with one inside it may go instead; what is left of
  // the group is then an error, not a loop.
  Status RemoveGroup(std::string_view group) override;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_FIREWALL_WIN32_H_

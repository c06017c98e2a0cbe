// The servers' ports in the Windows firewall: the rules an installation adds
// when asked, all in one group, and their removal.
#ifndef ORVANTO_WINDOWS_INSTALLER_FIREWALL_RULES_H_
#define ORVANTO_WINDOWS_INSTALLER_FIREWALL_RULES_H_

#include <vector>

#include "base/error.h"
#include "platform/firewall.h"
#include "windows_installer/session.h"

namespace orvanto {

// The inbound rules the servers need: TCP over their whole port range, UDP
// on the ID server's port.
std::vector<FirewallRule> ServerFirewallRules();

// Replaces whatever the group holds (so no reinstall piles up duplicates)
// with ServerFirewallRules, then reads the group back. Gives: the first
// failure, or a rule the firewall did not keep, never a rule claimed that is
// not there.
Status OpenServerPorts(Session& session);

// Removes every rule of the group, whoever added it; none is no error.
Status RemoveServerPortRules(Session& session);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_FIREWALL_RULES_H_

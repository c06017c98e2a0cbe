/*
 * Derives the servers' inbound rules from the bundle's port constants and keeps them in the
 * firewall under one group name. OpenServerPorts clears that group, adds each rule, then reads the
 * group back and compares; the uninstall's walk uses the same removal. A failure stops the
 * sequence at once and comes back wrapped with the rule or group concerned.
 */
#include "windows_installer/firewall_rules.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "windows_installer/bundle.h"

namespace orvanto {

std::vector<FirewallRule> ServerFirewallRules() {
  const std::string group(bundle::kFirewallGroup);
  const std::string tcp_ports = Format("%d-%d", bundle::kFirstPort, bundle::kLastPort);
  const std::string udp_ports = Format("%d", bundle::kUdpPort);
  return {
      {group + " TCP " + tcp_ports, group, FirewallRule::Protocol::kTcp, tcp_ports},
      {group + " UDP " + udp_ports, group, FirewallRule::Protocol::kUdp, udp_ports},
  };
}

Status OpenServerPorts(Session& session) {
  Firewall& firewall = *session.host.firewall;
  // Clearing has to come first: removal goes by group, so run later it would take the new rules
  // too.
  if (Status failed = RemoveServerPortRules(session)) return failed;
  const std::vector<FirewallRule> rules = ServerFirewallRules();
  for (const FirewallRule& rule : rules) {
    if (Status failed = firewall.AddInboundAllowRule(rule)) return Errorf("无法添加防火墙规则 %s: %w", rule.name, *failed);
  }
  // A firewall that takes a rule without keeping it would have the summary
  // claim open ports that are shut.
  Result<std::vector<FirewallRule>> kept = firewall.RulesOfGroup(bundle::kFirewallGroup);
  if (!kept) return Errorf("无法读取防火墙规则组 %s: %w", bundle::kFirewallGroup, kept.error());
  for (const FirewallRule& rule : rules) {
    if (std::find(kept->begin(), kept->end(), rule) == kept->end())
      return Errorf("防火墙没有保存规则 %s", rule.name);
    // Printed as each rule is found, so the lines before a failure stay true.
    session.terminal.Print("已在防火墙中放行: %s\n", rule.name);
  }
  return std::nullopt;
}

Status RemoveServerPortRules(Session& session) {
  if (Status failed = session.host.firewall->RemoveGroup(bundle::kFirewallGroup))
    return Errorf("无法删除防火墙规则组 %s: %w", bundle::kFirewallGroup, *failed);
  return std::nullopt;
}

}  // namespace orvanto

#include "platform/firewall-win32.h"

#include <windows.h>
#include <netfw.h>
#include <oaidl.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/com-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// A rule as the firewall keeps it, read back whole.
struct KeptRule {
  std::wstring name;
  LONG protocol = 0;
  std::wstring local_ports;
  std::wstring group;
};

Error FirewallError(std::string_view call, std::string_view subject, HRESULT hr) {
  return Error(Format("%s %s: %s", call, subject, HresultText(hr)));
}

// Group names compare as Windows compares them: by code unit, letter case
// ignored.
bool SameGroup(std::wstring_view a, std::wstring_view b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Every rule without a group would be one of the empty group.
Status CheckGroup(std::string_view group) {
  if (group.empty()) return Error("防火墙规则组名为空");
  return std::nullopt;
}

// The policy's rule collection, through `rules`.
Status OpenRules(std::string_view subject, Com<INetFwRules>& rules) {
  Com<INetFwPolicy2> policy;
  HRESULT hr = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                policy.out());
  if (FAILED(hr)) return FirewallError("CoCreateInstance(NetFwPolicy2)", subject, hr);
  if (FAILED(hr = policy->get_Rules(rules.typed_out()))) return FirewallError("INetFwPolicy2::get_Rules", subject, hr);
  if (rules.get() == nullptr) return FirewallError("INetFwPolicy2::get_Rules", subject, E_POINTER);
  return std::nullopt;
}

Result<KeptRule> ReadRule(INetFwRule* rule, std::string_view subject) {
  KeptRule kept;
  Bstr name, ports, group;
  HRESULT hr;
  if (FAILED(hr = rule->get_Name(name.out()))) return FirewallError("INetFwRule::get_Name", subject, hr);
  if (FAILED(hr = rule->get_Protocol(&kept.protocol))) return FirewallError("INetFwRule::get_Protocol", subject, hr);
  if (FAILED(hr = rule->get_LocalPorts(ports.out()))) return FirewallError("INetFwRule::get_LocalPorts", subject, hr);
  if (FAILED(hr = rule->get_Grouping(group.out()))) return FirewallError("INetFwRule::get_Grouping", subject, hr);
  kept.name = name.view();
  kept.local_ports = ports.view();
  kept.group = group.view();
  return kept;
}

// Every rule of `group` in the collection, as it is now.
Result<std::vector<KeptRule>> GroupRules(INetFwRules* rules, std::string_view group) {
  // A firewall that holds no rule at all holds none of the group, whether
  // or not it can list them (Wine's answers a count of nought and cannot).
  long count = 0;
  if (SUCCEEDED(rules->get_Count(&count)) && count == 0) return std::vector<KeptRule>();
  const std::wstring wide_group = Widen(group);
  Com<IUnknown> unknown;
  HRESULT hr = rules->get__NewEnum(unknown.typed_out());
  if (FAILED(hr)) return FirewallError("INetFwRules::get__NewEnum", group, hr);
  if (unknown.get() == nullptr) return FirewallError("INetFwRules::get__NewEnum", group, E_POINTER);
  Com<IEnumVARIANT> items;
  if (FAILED(hr = unknown->QueryInterface(IID_IEnumVARIANT, items.out())))
    return FirewallError("QueryInterface(IEnumVARIANT)", group, hr);
  std::vector<KeptRule> found;
  for (;;) {
    Variant item;
    ULONG fetched = 0;
    hr = items->Next(1, item.out(), &fetched);
    if (FAILED(hr)) return FirewallError("IEnumVARIANT::Next", group, hr);
    if (hr == S_FALSE || fetched == 0) break;
    const VARIANT& value = item.get();
    IUnknown* object = value.vt == VT_DISPATCH ? value.pdispVal : value.vt == VT_UNKNOWN ? value.punkVal : nullptr;
    if (object == nullptr) continue;
    Com<INetFwRule> rule;
    if (FAILED(hr = object->QueryInterface(__uuidof(INetFwRule), rule.out())))
      return FirewallError("QueryInterface(INetFwRule)", group, hr);
    // The group first: the machine's other rules, often hundreds, are not
    // read any further.
    Bstr grouping;
    if (FAILED(hr = rule->get_Grouping(grouping.out()))) return FirewallError("INetFwRule::get_Grouping", group, hr);
    if (!SameGroup(grouping.view(), wide_group)) continue;
    Result<KeptRule> kept = ReadRule(rule.get(), group);
    if (!kept) return kept.error();
    found.push_back(std::move(*kept));
  }
  return found;
}

}  // namespace

Status Win32Firewall::AddInboundAllowRule(const FirewallRule& rule) {
  if (Status checked = CheckGroup(rule.group)) return checked;
  const ComOnThisThread com;
  if (FAILED(com.result())) return FirewallError("CoInitializeEx", rule.name, com.result());
  Com<INetFwRules> rules;
  if (Status opened = OpenRules(rule.name, rules)) return opened;
  Com<INetFwRule> made;
  HRESULT hr = CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule), made.out());
  if (FAILED(hr)) return FirewallError("CoCreateInstance(NetFwRule)", rule.name, hr);
  const Bstr name(Widen(rule.name)), group(Widen(rule.group)), ports(Widen(rule.local_ports));
  if (!name.ok() || !group.ok() || !ports.ok()) return FirewallError("SysAllocStringLen", rule.name, E_OUTOFMEMORY);
  // The protocol before the ports: the firewall refuses ports for a rule
  // whose protocol is still "any".
  const LONG protocol = rule.protocol == FirewallRule::Protocol::kTcp ? NET_FW_IP_PROTOCOL_TCP : NET_FW_IP_PROTOCOL_UDP;
  if (FAILED(hr = made->put_Name(name.get()))) return FirewallError("INetFwRule::put_Name", rule.name, hr);
  if (FAILED(hr = made->put_Grouping(group.get()))) return FirewallError("INetFwRule::put_Grouping", rule.name, hr);
  if (FAILED(hr = made->put_Protocol(protocol))) return FirewallError("INetFwRule::put_Protocol", rule.name, hr);
  if (FAILED(hr = made->put_LocalPorts(ports.get())))
    return FirewallError("INetFwRule::put_LocalPorts", rule.name, hr);
  if (FAILED(hr = made->put_Direction(NET_FW_RULE_DIR_IN)))
    return FirewallError("INetFwRule::put_Direction", rule.name, hr);
  if (FAILED(hr = made->put_Action(NET_FW_ACTION_ALLOW))) return FirewallError("INetFwRule::put_Action", rule.name, hr);
  if (FAILED(hr = made->put_Enabled(VARIANT_TRUE))) return FirewallError("INetFwRule::put_Enabled", rule.name, hr);
  if (FAILED(hr = made->put_Profiles(NET_FW_PROFILE2_ALL)))
    return FirewallError("INetFwRule::put_Profiles", rule.name, hr);
  if (FAILED(hr = rules->Add(made.get()))) return FirewallError("INetFwRules::Add", rule.name, hr);
  // A firewall that takes the rule and keeps nothing must not be taken at
  // its word: the rule is looked up again by its name.
  Com<INetFwRule> kept;
  if (FAILED(hr = rules->Item(name.get(), kept.typed_out())) || kept.get() == nullptr)
    return FirewallError("INetFwRules::Item", rule.name, FAILED(hr) ? hr : E_POINTER);
  Result<KeptRule> read = ReadRule(kept.get(), rule.name);
  if (!read) return read.error();
  if (!SameGroup(read->group, Widen(rule.group)))
    return Error(Format("INetFwRules::Add %s: 防火墙中该名称的规则不在组 %s 中", rule.name, rule.group));
  return std::nullopt;
}

Result<std::vector<FirewallRule>> Win32Firewall::RulesOfGroup(std::string_view group) {
  if (Status checked = CheckGroup(group)) return *checked;
  const ComOnThisThread com;
  if (FAILED(com.result())) return FirewallError("CoInitializeEx", group, com.result());
  Com<INetFwRules> rules;
  if (Status opened = OpenRules(group, rules)) return *opened;
  Result<std::vector<KeptRule>> kept = GroupRules(rules.get(), group);
  if (!kept) return kept.error();
  std::vector<FirewallRule> found;
  for (const KeptRule& rule : *kept) {
    if (rule.protocol != NET_FW_IP_PROTOCOL_TCP && rule.protocol != NET_FW_IP_PROTOCOL_UDP) continue;
    found.push_back({Narrow(rule.name), Narrow(rule.group),
                     rule.protocol == NET_FW_IP_PROTOCOL_TCP ? FirewallRule::Protocol::kTcp
                                                             : FirewallRule::Protocol::kUdp,
                     Narrow(rule.local_ports)});
  }
  return found;
}

Status Win32Firewall::RemoveGroup(std::string_view group) {
  if (Status checked = CheckGroup(group)) return checked;
  const ComOnThisThread com;
  if (FAILED(com.result())) return FirewallError("CoInitializeEx", group, com.result());
  Com<INetFwRules> rules;
  if (Status opened = OpenRules(group, rules)) return opened;
  Result<std::vector<KeptRule>> left = GroupRules(rules.get(), group);
  if (!left) return left.error();
  // Each name is removed as many times as the group holds it, whether one
  // Remove takes one rule of a name or all of them; then the group is read
  // again. Every round must leave fewer rules than the one before, so this
  // ends.
  while (!left->empty()) {
    std::map<std::wstring, size_t> names;
    for (const KeptRule& rule : *left) ++names[rule.name];
    for (const auto& [name, count] : names) {
      const Bstr wide(name);
      if (!wide.ok()) return FirewallError("SysAllocStringLen", group, E_OUTOFMEMORY);
      for (size_t i = 0; i < count; ++i)
        if (HRESULT hr = rules->Remove(wide.get()); FAILED(hr))
          return FirewallError("INetFwRules::Remove", Narrow(name), hr);
    }
    Result<std::vector<KeptRule>> now = GroupRules(rules.get(), group);
    if (!now) return now.error();
    if (now->size() >= left->size())
      return Error(Format("INetFwRules::Remove %s: 删除后组中仍有 %d 条规则", group, now->size()));
    left = std::move(now);
  }
  return std::nullopt;
}

}  // namespace orvanto

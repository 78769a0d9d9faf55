/*
 * Repairs an existing rule in place where possible, and otherwise removes it before adding a new
 * one.
 */
#include "app/firewall_rule.h"

namespace app {

void EnsureFirewallRule(FirewallRules& rules, const std::wstring& executable) {
  if (const auto existing = rules.Find(kFirewallRuleName)) {
    // SetApplication is tried only when the path differs; a refusal falls through to replacement.
    if (existing->application == executable || rules.SetApplication(kFirewallRuleName, executable)) {
      if (!existing->enabled) rules.Enable(kFirewallRuleName);
      return;
    }
  }
  rules.Remove(kFirewallRuleName);
  rules.Add(kFirewallRuleName, executable);
}

void DropFirewallRule(FirewallRules& rules) {
  if (rules.Find(kFirewallRuleName)) rules.Remove(kFirewallRuleName);
}

}  // namespace app

// What the installer does with its firewall rule, over the policy's rule
// collection as a seam: the Windows build passes the firewall's COM objects
// (app/firewall_win), tests a table. All failures are ignored by design.
#pragma once

#include <optional>
#include <string>

namespace app {

inline constexpr const wchar_t* kFirewallRuleName = L"Quillon Installer";

class FirewallRules {
 public:
  struct Rule {
    std::wstring application;
    bool enabled = false;
  };
  virtual ~FirewallRules() = default;
  virtual std::optional<Rule> Find(const std::wstring& name) = 0;
  // Points the existing rule at `application`; false when the firewall refuses.
  virtual bool SetApplication(const std::wstring& name, const std::wstring& application) = 0;
  virtual void Enable(const std::wstring& name) = 0;
  virtual void Remove(const std::wstring& name) = 0;
  // A new enabled rule: allow `application` in all profiles (mask 0x7FFFFFFF).
  virtual bool Add(const std::wstring& name, const std::wstring& application) = 0;
};

// Keeps a rule that already names `executable` (or can be pointed at it) and
// enables it; otherwise replaces whatever has the name with a new rule.
void EnsureFirewallRule(FirewallRules& rules, const std::wstring& executable);
void DropFirewallRule(FirewallRules& rules);

}  // namespace app

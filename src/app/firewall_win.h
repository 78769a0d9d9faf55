// The installer's rule in the Windows Firewall ("Quillon Installer", allow,
// all profiles, for the running executable), added or repaired at start and
// removed at the end. Every failure is ignored: a machine without the
// firewall service (or Wine without its COM class) simply gets no rule.
#pragma once

#include <string>

namespace app {

inline constexpr const wchar_t* kFirewallRuleName = L"Quillon Installer";

void AddFirewallRule(const std::wstring& executable);
void RemoveFirewallRule();

}  // namespace app

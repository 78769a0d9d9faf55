// The installer's rule in the Windows Firewall ("Quillon Installer", allow,
// all profiles, for the running executable), added or repaired at start and
// removed at the end, through the firewall policy's COM objects. Every
// failure is ignored: a machine without the firewall service (or Wine, whose
// policy objects keep no rules) simply gets no rule.
#pragma once

#include <string>

#include "app/firewall_rule.h"

namespace app {

void AddFirewallRule(const std::wstring& executable);
void RemoveFirewallRule();

}  // namespace app

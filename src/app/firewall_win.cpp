/*
 * Connects the rule logic to the Windows firewall's COM objects. AddFirewallRule and
 * RemoveFirewallRule each enter COM, open the policy's rule collection and pass it to the shared
 * logic as ComRules. If COM or the policy is unavailable they do nothing, and the caller is not
 * told. Open must succeed before any other ComRules method is used, because those go straight
 * through rules_.
 */
#include "app/firewall_win.h"

#include <windows.h>
// The firewall GUIDs are not in MinGW's libuuid: instantiate them here.
#include <initguid.h>
#include <netfw.h>

#include "base/log.h"
#include "platform/com_scope_win.h"

namespace app {
namespace {

// Releases a COM interface on every path.
template <typename T>
using Com = platform::ComRef<T>;

class Bstr {
 public:
  explicit Bstr(const wchar_t* s) : s_(SysAllocString(s)) {}
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }
  // For calls that return a string. Use it on an empty Bstr only, as a string already held would
  // be overwritten without being freed.
  BSTR* out() { return &s_; }

 private:
  BSTR s_ = nullptr;
};

// The policy's rule collection behind the FirewallRules seam.
class ComRules : public FirewallRules {
 public:
  bool Open() {
    Com<INetFwPolicy2> policy;
    if (FAILED(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                reinterpret_cast<void**>(policy.out())))) {
      ZV_LOG("firewall policy is not available");
      return false;
    }
    return SUCCEEDED(policy->get_Rules(rules_.out())) && rules_;
  }

  std::optional<Rule> Find(const std::wstring& name) override {
    Com<INetFwRule> rule;
    if (!Item(name, rule)) return std::nullopt;
    Rule out;
    Bstr application;
    // The call can succeed and still give a null string, for a rule that names no program; the
    // path then stays empty.
    if (SUCCEEDED(rule->get_ApplicationName(application.out())) && application.get()) {
      out.application = application.get();
    }
    VARIANT_BOOL enabled = VARIANT_FALSE;
    // A state that cannot be read counts as disabled, so EnsureFirewallRule will try to enable the
    // rule.
    out.enabled = SUCCEEDED(rule->get_Enabled(&enabled)) && enabled == VARIANT_TRUE;
    return out;
  }
  bool SetApplication(const std::wstring& name, const std::wstring& application) override {
    Com<INetFwRule> rule;
    Bstr path(application.c_str());
    return Item(name, rule) && SUCCEEDED(rule->put_ApplicationName(path.get()));
  }
  void Enable(const std::wstring& name) override {
    Com<INetFwRule> rule;
    if (Item(name, rule)) rule->put_Enabled(VARIANT_TRUE);
  }
  void Remove(const std::wstring& name) override {
    Bstr n(name.c_str());
    rules_->Remove(n.get());
  }
  bool Add(const std::wstring& name, const std::wstring& application) override {
    Com<INetFwRule> rule;
    if (FAILED(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                                reinterpret_cast<void**>(rule.out())))) {
      return false;
    }
    Bstr n(name.c_str()), path(application.c_str());
    rule->put_Name(n.get());
    rule->put_ApplicationName(path.get());
    rule->put_Action(NET_FW_ACTION_ALLOW);
    rule->put_Profiles(0x7FFFFFFF);
    rule->put_Enabled(VARIANT_TRUE);
    // The rule takes effect only when it joins the collection, so its properties are set
    // beforehand.
    const bool added = SUCCEEDED(rules_->Add(rule.get()));
    ZV_LOG("firewall rule added: {}", added);
    return added;
  }

 private:
  bool Item(const std::wstring& name, Com<INetFwRule>& rule) {
    Bstr n(name.c_str());
    // A name that is not found and a failed lookup look the same to callers: both give false.
    return SUCCEEDED(rules_->Item(n.get(), rule.out())) && rule;
  }
  Com<INetFwRules> rules_;
};

}  // namespace

void AddFirewallRule(const std::wstring& executable) {
  // Declared before `rules` so that it is destroyed after it: the COM pointers must be released
  // while COM is still initialised on this thread.
  const platform::ComScope com(COINIT_MULTITHREADED);  // for this call only
  ComRules rules;
  if (com.ok() && rules.Open()) EnsureFirewallRule(rules, executable);
}

void RemoveFirewallRule() {
  const platform::ComScope com(COINIT_MULTITHREADED);  // for this call only
  ComRules rules;
  if (com.ok() && rules.Open()) DropFirewallRule(rules);
}

}  // namespace app

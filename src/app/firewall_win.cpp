#include "app/firewall_win.h"

#include <windows.h>
// The firewall GUIDs are not in MinGW's libuuid: instantiate them here.
#include <initguid.h>
#include <netfw.h>

#include "base/log.h"

namespace app {
namespace {

// Releases a COM interface on every path.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const wchar_t* s) : s_(SysAllocString(s)) {}
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }
  BSTR* out() { return &s_; }

 private:
  BSTR s_ = nullptr;
};

// COM for this call only, in the multithreaded apartment. An apartment set
// otherwise already counts as success; only our own initialisation is undone.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    owned_ = SUCCEEDED(hr);
  }
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false, owned_ = false;
};

bool OpenRules(Com<INetFwRules>& rules) {
  Com<INetFwPolicy2> policy;
  if (FAILED(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                              reinterpret_cast<void**>(policy.out())))) {
    ZV_LOG("firewall policy is not available");
    return false;
  }
  return SUCCEEDED(policy->get_Rules(rules.out())) && rules;
}

}  // namespace

void AddFirewallRule(const std::wstring& executable) {
  ComScope com;
  if (!com.ok()) return;
  Com<INetFwRules> rules;
  if (!OpenRules(rules)) return;
  Bstr name(kFirewallRuleName), path(executable.c_str());

  Com<INetFwRule> existing;
  if (SUCCEEDED(rules->Item(name.get(), existing.out())) && existing) {
    Bstr current;
    const bool same = SUCCEEDED(existing->get_ApplicationName(current.out())) && current.get() &&
                      executable == current.get();
    if (same || SUCCEEDED(existing->put_ApplicationName(path.get()))) {
      VARIANT_BOOL enabled = VARIANT_FALSE;
      if (FAILED(existing->get_Enabled(&enabled)) || enabled != VARIANT_TRUE) existing->put_Enabled(VARIANT_TRUE);
      ZV_LOG("firewall rule kept");
      return;
    }
  }
  rules->Remove(name.get());
  Com<INetFwRule> rule;
  if (FAILED(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                              reinterpret_cast<void**>(rule.out())))) {
    return;
  }
  rule->put_Name(name.get());
  rule->put_ApplicationName(path.get());
  rule->put_Action(NET_FW_ACTION_ALLOW);
  rule->put_Profiles(0x7FFFFFFF);
  rule->put_Enabled(VARIANT_TRUE);
  const HRESULT added = rules->Add(rule.get());
  ZV_LOG("firewall rule added: {}", SUCCEEDED(added));
}

void RemoveFirewallRule() {
  ComScope com;
  if (!com.ok()) return;
  Com<INetFwRules> rules;
  if (!OpenRules(rules)) return;
  Bstr name(kFirewallRuleName);
  Com<INetFwRule> existing;
  if (SUCCEEDED(rules->Item(name.get(), existing.out())) && existing) rules->Remove(name.get());
}

}  // namespace app

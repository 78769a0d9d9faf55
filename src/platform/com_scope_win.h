// COM for the duration of one call, on a thread that may or may not have
// joined an apartment already: a thread already in an apartment (of either
// model) keeps it, and only an initialisation made here is undone. And the
// one-owner reference the COM callers here hold interfaces in.
#pragma once

#include <objbase.h>
#include <windows.h>

namespace platform {

class ComScope {
 public:
  explicit ComScope(DWORD model) {
    const HRESULT hr = CoInitializeEx(nullptr, model);
    ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    owned_ = SUCCEEDED(hr);
  }
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  // COM can be used on this thread now.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool owned_ = false;
};

// One reference to a COM interface, released with the holder; `out()` for
// the calls that hand one out.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace platform

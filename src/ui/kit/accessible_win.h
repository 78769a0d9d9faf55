// The accessible object a kit window hands out for WM_GETOBJECT/OBJID_CLIENT:
// MSAA IAccessible over the window's current items (accessible.h), each a
// simple element with child id 1..n; the window itself is child 0. Screen
// readers and UI-automation clients (through the system's MSAA bridge) read
// roles, names, values, states and places from it and run default actions,
// which the window runs as clicks on its own thread, after the call returns
// (a click may open a modal box; the client must not wait for it).
//
// Threads: COM calls come in on the window thread (its apartment). Once the
// window is gone the object stays valid for its clients and answers
// RPC_E_DISCONNECTED.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <vector>

#include "ui/kit/accessible.h"

namespace kit {

class Window;

class WindowAccessible final : public IAccessible {
 public:
  // The posted message that runs a default action: lparam is the control.
  static constexpr UINT kActionMessage = WM_APP + 0x3A1;

  explicit WindowAccessible(Window* window);
  // The window is going: every later call answers RPC_E_DISCONNECTED.
  void Detach() { window_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch: no type information; clients use the IAccessible methods.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override;
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override;
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override;
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;

 private:
  ~WindowAccessible() = default;
  // The items now and the one `child` names (id 0: the window).
  struct Target {
    std::vector<AccessItem> items;
    long id = 0;
    const AccessItem& item() const { return items[static_cast<std::size_t>(id - 1)]; }
  };
  // S_OK with `target` filled; E_INVALIDARG for no such child,
  // RPC_E_DISCONNECTED once the window is gone.
  HRESULT Resolve(const VARIANT& child, Target& target) const;
  POINT ClientOrigin() const;

  LONG refs_ = 1;
  Window* window_;
};

// The system's event for an AccessEvent, raised for `hwnd`'s client object.
void RaiseAccessEvent(HWND hwnd, const AccessEvent& event);

}  // namespace kit

#include "ui/kit/accessible_win.h"

#include <string>

#include "base/text.h"
#include "ui/kit/window_win.h"

namespace kit {
namespace {

BSTR Text(const std::string& utf8) { return SysAllocString(base::Utf8ToWide(utf8).c_str()); }

long Role(AccessRole role) {
  switch (role) {
    case AccessRole::kPushButton: return ROLE_SYSTEM_PUSHBUTTON;
    case AccessRole::kCheckButton: return ROLE_SYSTEM_CHECKBUTTON;
    case AccessRole::kLink: return ROLE_SYSTEM_LINK;
    case AccessRole::kStaticText: return ROLE_SYSTEM_STATICTEXT;
    case AccessRole::kProgressBar: return ROLE_SYSTEM_PROGRESSBAR;
    case AccessRole::kEditableText: return ROLE_SYSTEM_TEXT;
  }
  return ROLE_SYSTEM_CLIENT;
}

void SetChild(VARIANT* v, long id) {
  v->vt = VT_I4;
  v->lVal = id;
}

}  // namespace

WindowAccessible::WindowAccessible(Window* window) : window_(window) {}

HRESULT WindowAccessible::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible)) {
    *out = static_cast<IAccessible*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG WindowAccessible::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG WindowAccessible::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT WindowAccessible::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT WindowAccessible::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT WindowAccessible::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT WindowAccessible::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

HRESULT WindowAccessible::Resolve(const VARIANT& child, Target& target) const {
  if (window_ == nullptr || window_->hwnd() == nullptr) return RPC_E_DISCONNECTED;
  if (child.vt != VT_I4) return E_INVALIDARG;
  target.items = AccessibleItems(window_->view());
  if (child.lVal < 0 || child.lVal > static_cast<long>(target.items.size())) return E_INVALIDARG;
  target.id = child.lVal;
  return S_OK;
}

POINT WindowAccessible::ClientOrigin() const {
  POINT origin{0, 0};
  if (window_ != nullptr && window_->hwnd() != nullptr) ClientToScreen(window_->hwnd(), &origin);
  return origin;
}

HRESULT WindowAccessible::get_accParent(IDispatch** parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = nullptr;
  if (window_ == nullptr || window_->hwnd() == nullptr) return RPC_E_DISCONNECTED;
  // The system's object for the window frame holds this client object.
  return AccessibleObjectFromWindow(window_->hwnd(), static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch),
                                    reinterpret_cast<void**>(parent));
}

HRESULT WindowAccessible::get_accChildCount(long* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  if (window_ == nullptr || window_->hwnd() == nullptr) return RPC_E_DISCONNECTED;
  *count = static_cast<long>(AccessibleItems(window_->view()).size());
  return S_OK;
}

HRESULT WindowAccessible::get_accChild(VARIANT child, IDispatch** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Target t;
  if (const HRESULT error = Resolve(child, t); error != S_OK) return error;
  return S_FALSE;  // simple elements: their parent answers for them
}

HRESULT WindowAccessible::get_accName(VARIANT child, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  Target t;
  if (const HRESULT error = Resolve(child, t); error != S_OK) return error;
  if (t.id == CHILDID_SELF) {
    const int length = GetWindowTextLengthW(window_->hwnd());
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(window_->hwnd(), title.data(), length + 1)));
    *name = SysAllocString(title.c_str());
    return S_OK;
  }
  const AccessItem& item = t.item();
  if (item.name.empty()) return S_FALSE;
  *name = Text(item.name);
  return S_OK;
}

HRESULT WindowAccessible::get_accValue(VARIANT child, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  Target t;
  if (const HRESULT error = Resolve(child, t); error != S_OK) return error;
  if (t.id == CHILDID_SELF || t.item().value.empty()) return S_FALSE;
  *value = Text(t.item().value);
  return S_OK;
}

HRESULT WindowAccessible::get_accDescription(VARIANT, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  return S_FALSE;
}

HRESULT WindowAccessible::get_accRole(VARIANT child, VARIANT* role) {
  if (role == nullptr) return E_POINTER;
  VariantInit(role);
  Target t;
  if (const HRESULT error = Resolve(child, t); error != S_OK) return error;
  SetChild(role, t.id == CHILDID_SELF ? ROLE_SYSTEM_CLIENT : Role(t.item().role));
  return S_OK;
}

HRESULT WindowAccessible::get_accState(VARIANT child, VARIANT* state) {
  if (state == nullptr) return E_POINTER;
  VariantInit(state);
  Target t;
  if (const HRESULT error = Resolve(child, t); error != S_OK) return error;
  long bits = 0;
  if (t.id == CHILDID_SELF) {
    bits = STATE_SYSTEM_FOCUSABLE;
    if (GetFocus() == window_->hwnd()) bits |= STATE_SYSTEM_FOCUSED;
  } else {
    const AccessItem& item = t.item();
    if (item.focusable) bits |= STATE_SYSTEM_FOCUSABLE;
    if (item.focused && GetFocus() == window_->hwnd()) bits |= STATE_SYSTEM_FOCUSED;
    if (item.checked) bits |= STATE_SYSTEM_CHECKED;
    if (item.unavailable) bits |= STATE_SYSTEM_UNAVAILABLE;
    if (item.role == AccessRole::kEditableText || item.role == AccessRole::kStaticText ||
        item.role == AccessRole::kProgressBar) {
      bits |= STATE_SYSTEM_READONLY;
    }
    if (item.role == AccessRole::kLink) bits |= STATE_SYSTEM_LINKED;
  }
  SetChild(state, bits);
  return S_OK;
}

HRESULT WindowAccessible::get_accHelp(VARIANT, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  return S_FALSE;
}

HRESULT WindowAccessible::get_accHelpTopic(BSTR* file, VARIANT, long* topic) {
  if (file == nullptr || topic == nullptr) return E_POINTER;
  *file = nullptr;
  *topic = 0;
  return S_FALSE;
}

HRESULT WindowAccessible::get_accKeyboardShortcut(VARIANT, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  return S_FALSE;
}

HRESULT WindowAccessible::get_accFocus(VARIANT* focus) {
  if (focus == nullptr) return E_POINTER;
  VariantInit(focus);
  if (window_ == nullptr || window_->hwnd() == nullptr) return RPC_E_DISCONNECTED;
  if (GetFocus() != window_->hwnd()) return S_FALSE;
  const std::vector<AccessItem> items = AccessibleItems(window_->view());
  long id = CHILDID_SELF;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].focused) id = static_cast<long>(i) + 1;
  }
  SetChild(focus, id);
  return S_OK;
}

HRESULT WindowAccessible::get_accSelection(VARIANT* selection) {
  if (selection == nullptr) return E_POINTER;
  VariantInit(selection);
  return S_FALSE;
}

HRESULT WindowAccessible::get_accDefaultAction(VARIANT child, BSTR* action) {
  if (action == nullptr) return E_POINTER;
  *action = nullptr;
  Target t;
  if (const HRESULT error = Resolve(child, t); error != S_OK) return error;
  if (t.id == CHILDID_SELF || !t.item().HasAction()) return S_FALSE;
  const AccessItem& item = t.item();
  // The names Windows gives its own controls' actions.
  const wchar_t* name = item.role == AccessRole::kCheckButton ? (item.checked ? L"Uncheck" : L"Check")
                        : item.role == AccessRole::kLink       ? L"Jump"
                                                               : L"Press";
  *action = SysAllocString(name);
  return S_OK;
}

HRESULT WindowAccessible::accSelect(long, VARIANT) { return DISP_E_MEMBERNOTFOUND; }

HRESULT WindowAccessible::accLocation(long* left, long* top, long* width, long* height, VARIANT child) {
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
  *left = *top = *width = *height = 0;
  Target t;
  if (const HRESULT error = Resolve(child, t); error != S_OK) return error;
  const POINT origin = ClientOrigin();
  Rect r;
  if (t.id == CHILDID_SELF) {
    RECT client{};
    GetClientRect(window_->hwnd(), &client);
    r = {client.left, client.top, client.right, client.bottom};
  } else {
    r = t.item().rect;
  }
  *left = origin.x + r.left;
  *top = origin.y + r.top;
  *width = r.width();
  *height = r.height();
  return S_OK;
}

HRESULT WindowAccessible::accNavigate(long direction, VARIANT start, VARIANT* end) {
  if (end == nullptr) return E_POINTER;
  VariantInit(end);
  Target t;
  if (const HRESULT error = Resolve(start, t); error != S_OK) return error;
  const long count = static_cast<long>(t.items.size());
  const long id = t.id;
  long to = 0;
  switch (direction) {
    case NAVDIR_FIRSTCHILD:
      to = id == CHILDID_SELF && count > 0 ? 1 : 0;
      break;
    case NAVDIR_LASTCHILD:
      to = id == CHILDID_SELF && count > 0 ? count : 0;
      break;
    case NAVDIR_NEXT:
    case NAVDIR_DOWN:
    case NAVDIR_RIGHT:
      to = id != CHILDID_SELF && id < count ? id + 1 : 0;
      break;
    case NAVDIR_PREVIOUS:
    case NAVDIR_UP:
    case NAVDIR_LEFT:
      to = id > 1 ? id - 1 : 0;
      break;
    default:
      return E_INVALIDARG;
  }
  if (to == 0) return S_FALSE;
  SetChild(end, to);
  return S_OK;
}

HRESULT WindowAccessible::accHitTest(long x, long y, VARIANT* child) {
  if (child == nullptr) return E_POINTER;
  VariantInit(child);
  if (window_ == nullptr || window_->hwnd() == nullptr) return RPC_E_DISCONNECTED;
  const POINT origin = ClientOrigin();
  const int cx = static_cast<int>(x - origin.x), cy = static_cast<int>(y - origin.y);
  RECT client{};
  GetClientRect(window_->hwnd(), &client);
  if (cx < client.left || cy < client.top || cx >= client.right || cy >= client.bottom) return S_FALSE;
  const std::vector<AccessItem> items = AccessibleItems(window_->view());
  long id = CHILDID_SELF;
  // Later items are drawn over earlier ones.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].rect.Contains(cx, cy)) id = static_cast<long>(i) + 1;
  }
  SetChild(child, id);
  return S_OK;
}

HRESULT WindowAccessible::accDoDefaultAction(VARIANT child) {
  Target t;
  if (const HRESULT error = Resolve(child, t); error != S_OK) return error;
  if (t.id == CHILDID_SELF) return DISP_E_MEMBERNOTFOUND;
  const AccessItem& item = t.item();
  if (!item.HasAction()) return DISP_E_MEMBERNOTFOUND;
  // Run by the window after this call returns; the window checks again that
  // the control is still there and may be clicked.
  return window_->PostToWindow(kActionMessage, 0, reinterpret_cast<LPARAM>(item.control)) ? S_OK : E_FAIL;
}

HRESULT WindowAccessible::put_accName(VARIANT, BSTR) { return E_NOTIMPL; }
HRESULT WindowAccessible::put_accValue(VARIANT, BSTR) { return E_NOTIMPL; }

void RaiseAccessEvent(HWND hwnd, const AccessEvent& event) {
  DWORD kind = 0;
  switch (event.kind) {
    case AccessEventKind::kFocus: kind = EVENT_OBJECT_FOCUS; break;
    case AccessEventKind::kStateChange: kind = EVENT_OBJECT_STATECHANGE; break;
    case AccessEventKind::kNameChange: kind = EVENT_OBJECT_NAMECHANGE; break;
    case AccessEventKind::kValueChange: kind = EVENT_OBJECT_VALUECHANGE; break;
    case AccessEventKind::kReorder: kind = EVENT_OBJECT_REORDER; break;
  }
  NotifyWinEvent(kind, hwnd, OBJID_CLIENT, event.child);
}

}  // namespace kit

// A screen reader's view of a window, for the window tests: what any MSAA
// client (Narrator, NVDA, an automation tool) gets from
// AccessibleObjectFromWindow and the system's accessibility events.
//
//   accessible_client list  <class>           the window's client object and
//                                             its children, one per line:
//                                             id<TAB>role<TAB>name<TAB>states<TAB>value<TAB>l,t,w,h
//   accessible_client do    <class> <name>    the default action of the child
//                                             with that name
//   accessible_client watch <class> <seconds> prints "ready", then one line per
//                                             focus, state, name or value event
//                                             of the window: kind<TAB>id<TAB>name
// Output is UTF-8; the exit code is 0 when the window answered.
#include <windows.h>
#include <oleacc.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  if (text == nullptr) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void Out(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

const char* RoleWord(long role) {
  switch (role) {
    case ROLE_SYSTEM_PUSHBUTTON: return "pushbutton";
    case ROLE_SYSTEM_CHECKBUTTON: return "checkbutton";
    case ROLE_SYSTEM_LINK: return "link";
    case ROLE_SYSTEM_STATICTEXT: return "text";
    case ROLE_SYSTEM_PROGRESSBAR: return "progressbar";
    case ROLE_SYSTEM_TEXT: return "editabletext";
    case ROLE_SYSTEM_CLIENT: return "client";
    default: return "other";
  }
}

std::string StateWords(long state) {
  static const std::pair<long, const char*> kWords[] = {
      {STATE_SYSTEM_FOCUSED, "focused"},     {STATE_SYSTEM_FOCUSABLE, "focusable"},
      {STATE_SYSTEM_CHECKED, "checked"},     {STATE_SYSTEM_UNAVAILABLE, "unavailable"},
      {STATE_SYSTEM_INVISIBLE, "invisible"}, {STATE_SYSTEM_READONLY, "readonly"},
      {STATE_SYSTEM_LINKED, "linked"}};
  std::string out;
  for (const auto& [bit, word] : kWords) {
    if (state & bit) out += (out.empty() ? "" : ",") + std::string(word);
  }
  return out;
}

VARIANT Child(long id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

std::string Name(IAccessible* acc, long id) {
  BSTR name = nullptr;
  std::string out;
  if (acc->get_accName(Child(id), &name) == S_OK) out = Utf8(name);
  SysFreeString(name);
  return out;
}

std::string Describe(IAccessible* acc, long id) {
  VARIANT role, state;
  VariantInit(&role);
  VariantInit(&state);
  acc->get_accRole(Child(id), &role);
  acc->get_accState(Child(id), &state);
  BSTR value = nullptr;
  std::string value_text;
  if (acc->get_accValue(Child(id), &value) == S_OK) value_text = Utf8(value);
  SysFreeString(value);
  long l = 0, t = 0, w = 0, h = 0;
  acc->accLocation(&l, &t, &w, &h, Child(id));
  char place[64];
  std::snprintf(place, sizeof(place), "%ld,%ld,%ld,%ld", l, t, w, h);
  return std::to_string(id) + "\t" + RoleWord(role.vt == VT_I4 ? role.lVal : -1) + "\t" + Name(acc, id) + "\t" +
         StateWords(state.vt == VT_I4 ? state.lVal : 0) + "\t" + value_text + "\t" + place;
}

IAccessible* Open(HWND window) {
  IAccessible* acc = nullptr;
  const HRESULT hr = AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&acc));
  if (FAILED(hr)) {
    Out("AccessibleObjectFromWindow failed: " + std::to_string(static_cast<unsigned long>(hr)));
    return nullptr;
  }
  return acc;
}

HWND g_watched = nullptr;

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
  if (window != g_watched || object != OBJID_CLIENT) return;
  const char* kind = event == EVENT_OBJECT_FOCUS         ? "focus"
                     : event == EVENT_OBJECT_STATECHANGE ? "state"
                     : event == EVENT_OBJECT_NAMECHANGE  ? "name"
                     : event == EVENT_OBJECT_VALUECHANGE ? "value"
                     : event == EVENT_OBJECT_REORDER     ? "reorder"
                                                         : nullptr;
  if (kind == nullptr) return;
  IAccessible* acc = nullptr;
  VARIANT got;
  VariantInit(&got);
  std::string name;
  if (SUCCEEDED(AccessibleObjectFromEvent(window, object, child, &acc, &got)) && acc != nullptr) {
    BSTR text = nullptr;
    if (acc->get_accName(got, &text) == S_OK) name = Utf8(text);
    SysFreeString(text);
    acc->Release();
  }
  Out(std::string(kind) + "\t" + std::to_string(child) + "\t" + name);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) {
    Out("usage: accessible_client list|do|watch <class> [name|seconds]");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring command = argv[1];
  HWND window = nullptr;
  for (int i = 0; i < 100 && window == nullptr; ++i) {
    window = FindWindowW(argv[2], nullptr);
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) {
    Out("no window of class " + Utf8(argv[2]));
    return 1;
  }
  if (command == L"watch") {
    g_watched = window;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, OnEvent, pid, 0,
                                         WINEVENT_OUTOFCONTEXT);
    if (hook == nullptr) {
      Out("SetWinEventHook failed");
      return 1;
    }
    Out("ready");
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(argc > 3 ? _wtoi(argv[3]) : 10) * 1000;
    while (GetTickCount64() < until) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    UnhookWinEvent(hook);
    return 0;
  }
  IAccessible* acc = Open(window);
  if (acc == nullptr) return 1;
  int rc = 0;
  long count = 0;
  acc->get_accChildCount(&count);
  if (command == L"list") {
    for (long id = 0; id <= count; ++id) Out(Describe(acc, id));
  } else if (command == L"do" && argc > 3) {
    const std::string wanted = Utf8(argv[3]);
    rc = 1;
    for (long id = 1; id <= count; ++id) {
      if (Name(acc, id) != wanted) continue;
      const HRESULT hr = acc->accDoDefaultAction(Child(id));
      Out("default action on " + std::to_string(id) + ": " + std::to_string(static_cast<unsigned long>(hr)));
      rc = SUCCEEDED(hr) ? 0 : 1;
      break;
    }
    if (rc != 0) Out("no child named " + wanted);
  } else {
    rc = 2;
  }
  acc->Release();
  return rc;
}

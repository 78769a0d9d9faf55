#include "platform/shell_open_win.h"

#include <windows.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "base/path_rules.h"
#include "base/text.h"
#include "platform/com_scope_win.h"
#include "platform/process_win.h"

namespace platform {
namespace {

template <typename T>
using Com = ComRef<T>;

// The desktop window's shell automation object, which carries out what it
// is asked with Explorer's (the user's) rights.
bool DesktopShellDispatch(Com<IShellDispatch2>& shell) {
  Com<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              reinterpret_cast<void**>(windows.out())))) {
    return false;
  }
  VARIANT desktop{}, empty{};
  VariantInit(&desktop);
  VariantInit(&empty);
  desktop.vt = VT_I4;
  desktop.lVal = CSIDL_DESKTOP;
  long hwnd = 0;
  Com<IDispatch> found;
  // Compared with S_OK because a window that isn't found gives S_FALSE, which FAILED would let
  // through.
  if (windows.p->FindWindowSW(&desktop, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, found.out()) != S_OK ||
      !found.p) {
    return false;
  }
  Com<IServiceProvider> provider;
  Com<IShellBrowser> browser;
  Com<IShellView> view;
  Com<IDispatch> background;
  Com<IShellFolderViewDual> folder_view;
  Com<IDispatch> application;
  // Walks from the desktop window to its browser, its active view, the view's background object
  // and finally the application object. The chain stops at the first failure, and `shell` is
  // filled by the last step.
  return SUCCEEDED(found.p->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(provider.out()))) &&
         SUCCEEDED(provider.p->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                            reinterpret_cast<void**>(browser.out()))) &&
         SUCCEEDED(browser.p->QueryActiveShellView(view.out())) &&
         SUCCEEDED(view.p->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(background.out()))) &&
         SUCCEEDED(background.p->QueryInterface(IID_IShellFolderViewDual,
                                                reinterpret_cast<void**>(folder_view.out()))) &&
         SUCCEEDED(folder_view.p->get_Application(application.out())) &&
         SUCCEEDED(application.p->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(shell.out())));
}

}  // namespace

namespace {

// The shell's ShellExecute with the "open" verb; `parameters` empty: none.
OpenResult ShellOpen(IShellDispatch2* shell, const std::wstring& file, const std::wstring& parameters, int show_state) {
  BSTR path = SysAllocString(file.c_str());
  BSTR verb = SysAllocString(L"open");
  BSTR arguments = parameters.empty() ? nullptr : SysAllocString(parameters.c_str());
  VARIANT args{}, folder{}, operation{}, show{};
  VariantInit(&args);
  VariantInit(&folder);
  VariantInit(&operation);
  VariantInit(&show);
  if (arguments) {
    args.vt = VT_BSTR;
    args.bstrVal = arguments;
  }
  operation.vt = VT_BSTR;
  operation.bstrVal = verb;
  show.vt = VT_I4;
  show.lVal = show_state;
  const HRESULT hr = shell->ShellExecute(path, args, folder, operation, show);
  if (arguments) SysFreeString(arguments);
  SysFreeString(verb);
  SysFreeString(path);
  return SUCCEEDED(hr) ? OpenResult::kOpened : OpenResult::kFailed;
}

}  // namespace

OpenResult OpenAddressAsUser(const std::string& url) {
  if (!base::IsHttpsUrl(url)) return OpenResult::kNotHttps;
  const std::wstring wide = base::Utf8ToWide(url);
  if (!IsProcessElevated()) {
    const auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr,
                                                           SW_SHOWNORMAL));
    return r > 32 ? OpenResult::kOpened : OpenResult::kFailed;
  }
  Com<IShellDispatch2> shell;
  if (!DesktopShellDispatch(shell)) return OpenResult::kNoUserShell;
  return ShellOpen(shell.p, wide, L"", SW_SHOWNORMAL);
}

OpenResult StartAsUser(const std::wstring& file, const std::wstring& parameters, int show) {
  if (!IsProcessElevated()) return OpenResult::kNoUserShell;
  // The hand-over may come from the install thread, which has no apartment.
  const ComScope com(COINIT_APARTMENTTHREADED);
  Com<IShellDispatch2> shell;
  if (!DesktopShellDispatch(shell)) return OpenResult::kNoUserShell;
  return ShellOpen(shell.p, file, parameters, show);
}

const char* Describe(OpenResult result) {
  switch (result) {
    case OpenResult::kOpened: return "ok";
    case OpenResult::kNotHttps: return "refused, not an https address";
    case OpenResult::kNoUserShell: return "not opened, no desktop shell to open it with the user's rights";
    case OpenResult::kFailed: return "failed";
  }
  // Reached for a value outside the enumerators. The results are string literals, so callers must
  // not free them.
  return "failed";
}

}  // namespace platform

/*
 * Shows toasts by calling the Windows Runtime notification classes through hand-declared
 * interfaces and functions looked up at run time. The first ShowToast call sets things up for the
 * whole process: it binds the functions, sees that the Start-menu shortcut carries the application
 * id and gives the process the same id. A call after successful set-up loads the XML into a
 * document, makes a notification from it and passes that to a notifier. The function table and the
 * set-up result sit in one static object, written only during set-up.
 */
#include "ui/toast_win.h"

#include <windows.h>
#include <inspectable.h>
#include <objbase.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winstring.h>

#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "platform/checked_write_win.h"
#include "platform/com_scope_win.h"
#include "platform/system_folders_win.h"
#include "ui/toast_content.h"

namespace ui {
namespace {

// The notification platform's interfaces we call, declared from the
// platform's published metadata (the MinGW headers have none of them). Only
// the slots up to the last one used are named; the order is the ABI's.
using HStr = HSTRING;

// Each id must belong to the interface type it is requested with below: the result comes back
// through a void** cast, so the compiler cannot catch a mismatch.
const IID kIidToastManagerStatics = {0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
const IID kIidToastFactory = {0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
const IID kIidXmlDocument = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
const IID kIidXmlDocumentIO = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
// System.AppUserModel.ID
const PROPERTYKEY kAppUserModelId = {{0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 5};

// This type and IXmlDocument declare no methods because they are only passed on as pointers.
struct IToastNotification : IInspectable {};
struct IXmlDocument : IInspectable {};
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};
struct IToastNotificationManagerStatics : IInspectable {
  // Not called here, but it holds the vtable slot before CreateToastNotifierWithId; without it
  // that call would land in the wrong slot.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HStr application_id, IToastNotifier** notifier) = 0;
};
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** toast) = 0;
};
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HStr xml) = 0;
};

// The run-time functions, taken from combase.dll by name: a system without
// them has no toasts (and the import table stays as it is).
struct Runtime {
  // A pointer is null when its DLL or export is missing, which is what Supported tests before any
  // of them is called.
  HRESULT(WINAPI* get_factory)(HStr, REFIID, void**) = nullptr;
  HRESULT(WINAPI* activate)(HStr, IInspectable**) = nullptr;
  HRESULT(WINAPI* create_string)(const wchar_t*, UINT32, HStr*) = nullptr;
  HRESULT(WINAPI* delete_string)(HStr) = nullptr;
  HRESULT(WINAPI* set_app_id)(const wchar_t*) = nullptr;
  HRESULT(WINAPI* variant_to_string)(const PROPVARIANT&, wchar_t*, UINT) = nullptr;
};

// F is deduced from the Runtime field, so the signature declared there is the one the export is
// called with and must match it exactly.
template <typename F>
void Bind(HMODULE module, const char* name, F& target) {
  target = module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

Runtime LoadRuntime() {
  Runtime rt;
  // The flag limits the search to the system directory, so a DLL of the same name beside the
  // executable is not picked up. The modules stay loaded because the bound pointers lead into
  // them.
  HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE shell32 = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE propsys = LoadLibraryExW(L"propsys.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  Bind(combase, "RoGetActivationFactory", rt.get_factory);
  Bind(combase, "RoActivateInstance", rt.activate);
  Bind(combase, "WindowsCreateString", rt.create_string);
  Bind(combase, "WindowsDeleteString", rt.delete_string);
  Bind(shell32, "SetCurrentProcessExplicitAppUserModelID", rt.set_app_id);
  Bind(propsys, "PropVariantToString", rt.variant_to_string);
  return rt;
}

bool Supported(const Runtime& rt) {
  return rt.get_factory && rt.activate && rt.create_string && rt.delete_string && rt.set_app_id &&
         rt.variant_to_string;
}

template <typename T>
using Ref = platform::ComRef<T>;

// Owns one HSTRING for the length of a scope. It keeps a reference to the Runtime, which therefore
// has to outlive it.
class HString {
 public:
  HString(const Runtime& rt, const std::wstring& text) : rt_(rt) {
    ok_ = SUCCEEDED(rt_.create_string(text.c_str(), static_cast<UINT32>(text.size()), &s_));
  }
  ~HString() {
    if (ok_ && s_) rt_.delete_string(s_);
  }
  // Success is kept as a flag because the handle cannot tell it: Windows represents an empty
  // string as a null HSTRING.
  bool ok() const { return ok_; }
  HStr get() const { return s_; }

 private:
  const Runtime& rt_;
  HStr s_ = nullptr;
  bool ok_ = false;
};

// The shortcut a toast's sender must have in the Start menu: made when
// missing, its id corrected when it carries another one.
bool EnsureShortcut(const Runtime& rt, const std::wstring& path, const std::wstring& app_id) {
  Ref<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.out())))) {
    return false;
  }
  // Both are further interfaces of the same link object: one loads the file into it, the other
  // reads and writes its id.
  Ref<IPersistFile> file;
  Ref<IPropertyStore> store;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()))) ||
      FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(store.out())))) {
    return false;
  }
  const bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  // A file that exists but cannot be loaded takes the other branch and is filled in like a missing
  // one.
  if (exists && SUCCEEDED(file->Load(path.c_str(), STGM_READWRITE))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    wchar_t current[256] = {};
    // An id that cannot be read or does not fit the 256 characters counts as different. The loaded
    // link then keeps its target and only its id is replaced below.
    const bool same = SUCCEEDED(store->GetValue(kAppUserModelId, &value)) &&
                      SUCCEEDED(rt.variant_to_string(value, current, 256)) && app_id == current;
    PropVariantClear(&value);
    if (same) return true;
  } else {
    const std::wstring exe = platform::ModulePath();
    if (FAILED(link->SetPath(exe.c_str())) || FAILED(link->SetArguments(L""))) return false;
    // For C:\Apps\a.exe this gives C:\Apps. Setting it is optional: a failure there does not stop
    // the shortcut from being made.
    const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
    link->SetWorkingDirectory(folder.c_str());
  }
  PROPVARIANT id;
  PropVariantInit(&id);
  id.vt = VT_LPWSTR;
  // The string has to come from CoTaskMemAlloc because PropVariantClear frees it with the matching
  // call. The extra character is for the terminating null.
  id.pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc((app_id.size() + 1) * sizeof(wchar_t)));
  if (!id.pwszVal) return false;
  wcscpy(id.pwszVal, app_id.c_str());
  // Saved only where its path says: the Start-menu folder is the user's.
  const bool ok = SUCCEEDED(store->SetValue(kAppUserModelId, id)) && SUCCEEDED(store->Commit()) &&
                  platform::SaveObjectWhereNamed(link.p, path) == 0;
  PropVariantClear(&id);
  return ok;
}

struct Toasts {
  Runtime rt;
  bool initialised = false;
};

// Built on first use; the language guarantees a single construction even when several threads
// arrive together.
Toasts& Instance() {
  static Toasts toasts;
  return toasts;
}

// Runs inside the call_once in ShowToast, with COM already entered, which EnsureShortcut needs.
// The first step that fails ends it.
bool Initialize(Toasts& t) {
  t.rt = LoadRuntime();
  if (!Supported(t.rt)) return false;
  const std::wstring app = ToastAppName();
  wchar_t appdata[260] = {};
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", appdata, 260);
  // The call returns 0 when the variable is missing or empty, and the size needed when the buffer
  // is too small: a value of 260 characters gives 261. Either way the folder is passed as empty,
  // and so the path comes back empty.
  const std::wstring shortcut = ToastShortcutPath(n > 0 && n < 260 ? appdata : L"", app);
  if (shortcut.empty()) return false;
  const std::wstring folder = shortcut.substr(0, shortcut.find_last_of(L'\\'));
  // The result is ignored because a folder that already exists is also reported as an error. If
  // the folder is really missing, saving the shortcut is what fails.
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (!EnsureShortcut(t.rt, shortcut, app)) return false;
  // The shortcut, the process and the notifier in Show all take their id from ToastAppName.
  // Windows ties a desktop program's toast to its shortcut by that id, so the three must stay
  // equal.
  return SUCCEEDED(t.rt.set_app_id(app.c_str()));
}

// -1 when the toast was not shown, as the platform layer reports it.
long long Show(const Runtime& rt, const std::wstring& title, const std::wstring& body) {
  HString manager_class(rt, L"Windows.UI.Notifications.ToastNotificationManager");
  HString toast_class(rt, L"Windows.UI.Notifications.ToastNotification");
  HString xml_class(rt, L"Windows.Data.Xml.Dom.XmlDocument");
  HString app_id(rt, ToastAppName());
  HString xml(rt, BuildToastXml(title, body));
  // On a failure the destructors still free whichever strings were made.
  if (!manager_class.ok() || !toast_class.ok() || !xml_class.ok() || !app_id.ok() || !xml.ok()) return -1;

  Ref<IToastNotificationManagerStatics> manager;
  if (FAILED(rt.get_factory(manager_class.get(), kIidToastManagerStatics, reinterpret_cast<void**>(manager.out())))) {
    return -1;
  }
  Ref<IToastNotifier> notifier;
  if (FAILED(manager->CreateToastNotifierWithId(app_id.get(), notifier.out()))) return -1;
  Ref<IInspectable> document;
  Ref<IXmlDocumentIO> io;
  Ref<IXmlDocument> content;
  // The document is activated once and asked for two interfaces: one parses the XML, the other is
  // the type the toast factory accepts. LoadXml rejects malformed markup, so an unescaped title or
  // body would end here.
  if (FAILED(rt.activate(xml_class.get(), document.out())) ||
      FAILED(document->QueryInterface(kIidXmlDocumentIO, reinterpret_cast<void**>(io.out()))) ||
      FAILED(io->LoadXml(xml.get())) ||
      FAILED(document->QueryInterface(kIidXmlDocument, reinterpret_cast<void**>(content.out())))) {
    return -1;
  }
  Ref<IToastNotificationFactory> factory;
  Ref<IToastNotification> toast;
  // Success means the platform accepted the toast; the user's notification settings may still keep
  // it off the screen.
  if (FAILED(rt.get_factory(toast_class.get(), kIidToastFactory, reinterpret_cast<void**>(factory.out()))) ||
      FAILED(factory->CreateToastNotification(content.p, toast.out())) || FAILED(notifier->Show(toast.p))) {
    return -1;
  }
  static long long next_id = 0;
  return next_id++;
}

}  // namespace

void ShowToast(const std::wstring& title, const std::wstring& body) {
  // Activation and the shortcut need COM on this thread (an apartment it
  // already has is kept).
  platform::ComScope com(COINIT_MULTITHREADED);
  Toasts& t = Instance();
  static std::once_flag once;
  // Concurrent first calls wait here until the set-up has finished. A failed set-up is remembered
  // as well: later calls log the error and return without trying again.
  std::call_once(once, [&t, &com] { t.initialised = com.ok() && Initialize(t); });
  if (!t.initialised) {
    ZV_LOG_ERROR("WinToast::initialize fail");
    return;
  }
  if (Show(t.rt, title, body) == -1) ZV_LOG_ERROR("showToast fail");
}

}  // namespace ui

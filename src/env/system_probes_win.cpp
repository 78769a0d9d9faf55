#include "env/system_probes_win.h"

#include <objbase.h>
#include <oleauto.h>
#include <setupapi.h>
#include <wbemidl.h>
#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/drive_choice.h"
#include "base/scoped_handle_win.h"
#include "base/text.h"
#include "platform/com_scope_win.h"
#include "platform/drives_win.h"
#include "platform/registry_win.h"

namespace env {
namespace {

// Lets unique_ptr hold a COM interface. It takes over the reference the caller already has,
// without AddRef, so a raw pointer must be wrapped exactly once.
template <typename T>
struct ComRelease {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// COM expects strings allocated by SysAllocString, which carry their length in front. Copying is
// disabled because two owners would free the same string.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : b_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// Connects to a WMI namespace with the proxy security WMI wants; null on failure.
ComPtr<IWbemServices> ConnectWmi(const wchar_t* name_space) {
  IWbemLocator* locator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&locator)))) {
    return nullptr;
  }
  // Takes ownership so that the locator is released on every return below, while the raw pointer
  // is still used for the call.
  ComPtr<IWbemLocator> keep(locator);
  IWbemServices* services = nullptr;
  Bstr ns(name_space);
  if (FAILED(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))) return nullptr;
  ComPtr<IWbemServices> result(services);
  if (FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    return nullptr;
  }
  return result;
}

ComPtr<IEnumWbemClassObject> RunQuery(IWbemServices* services, const wchar_t* query) {
  IEnumWbemClassObject* rows = nullptr;
  Bstr language(L"WQL"), text(query);
  // The call returns before the rows are ready, so an error in the query may show up only when
  // Next is called. Forward-only rows can be read just once.
  if (FAILED(services->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                 &rows))) {
    return nullptr;
  }
  return ComPtr<IEnumWbemClassObject>(rows);
}

std::optional<std::string> TextProperty(IWbemClassObject* object, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  std::optional<std::string> text;
  // A property that is null or not a string gives nullopt. The text is converted before
  // VariantClear, which frees the string it came from.
  if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
    text = base::WideToUtf8(value.bstrVal);
  }
  VariantClear(&value);
  return text;
}

std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

std::optional<NtVersion> NtVersionNumbers() {
  using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  // Looked up once and kept. ntdll.dll is mapped in every Windows process, so GetModuleHandleW is
  // enough and no reference has to be released.
  static const Fn fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtVersionNumbers")));
  if (!fn) return std::nullopt;
  DWORD major = 0, minor = 0, build = 0;
  fn(&major, &minor, &build);
  // The upper bits of the build number carry flags, so only the low 16 are kept: 0xF0004A61
  // becomes 0x4A61, which is 19041.
  return NtVersion{major, minor, build & 0xFFFF};
}
// The argument selects the overload that judges a given version, so this does not call itself; the
// two functions below work the same way.
bool IsWindows11() { return env::IsWindows11(NtVersionNumbers()); }
bool IsWindows10OrLater() { return env::IsWindows10OrLater(NtVersionNumbers()); }
bool IsWindows7() { return env::IsWindows7(NtVersionNumbers()); }

int NativeArchitecture() {
  SYSTEM_INFO info{};
  // In a 32-bit process on 64-bit Windows, GetSystemInfo would describe the emulated processor
  // instead of the real one.
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::string GetWindowsDescription() {
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::wstring display = platform::RegReadString(HKEY_LOCAL_MACHINE, key, L"DisplayVersion").value_or(L"");
  const std::wstring release = platform::RegReadString(HKEY_LOCAL_MACHINE, key, L"ReleaseId").value_or(L"");
  return WindowsDescription(NtVersionNumbers(), NativeArchitecture(), base::WideToUtf8(display),
                            base::WideToUtf8(release));
}

std::optional<std::string> QueryWmiText(const std::wstring& query, const std::wstring& property) {
  // Declared before the interface pointers so that it is destroyed after them: they must be
  // released while COM is still initialised on this thread.
  platform::ComScope com(COINIT_APARTMENTTHREADED);
  if (!com.ok()) return std::nullopt;
  ComPtr<IWbemServices> services = ConnectWmi(L"ROOT\\CIMV2");
  if (!services) return std::nullopt;
  ComPtr<IEnumWbemClassObject> rows = RunQuery(services.get(), query.c_str());
  if (!rows) return std::nullopt;
  IWbemClassObject* object = nullptr;
  ULONG count = 0;
  // Only the first row is used, so a machine with two processors reports one. A query without
  // matches ends here too, as Next then returns WBEM_S_FALSE.
  if (rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &count) != WBEM_S_NO_ERROR || count == 0) return std::nullopt;
  ComPtr<IWbemClassObject> keep(object);
  return TextProperty(object, property.c_str());
}

std::vector<std::string> ListAntivirusProducts() {
  std::vector<std::string> names;
  platform::ComScope com(COINIT_MULTITHREADED);
  if (!com.ok()) return names;
  // Once per process and only the first call counts; later calls fail
  // harmlessly with RPC_E_TOO_LATE.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  ComPtr<IWbemServices> services = ConnectWmi(L"ROOT\\SecurityCenter2");
  if (!services) return names;
  ComPtr<IEnumWbemClassObject> rows = RunQuery(services.get(), L"SELECT * FROM AntiVirusProduct");
  if (!rows) return names;
  for (;;) {
    IWbemClassObject* object = nullptr;
    ULONG count = 0;
    // The end of the rows and an error both stop the loop, and the names gathered so far are still
    // returned.
    if (rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &count) != WBEM_S_NO_ERROR || count == 0) break;
    ComPtr<IWbemClassObject> keep(object);
    if (auto name = TextProperty(object, L"displayName"); name && !name->empty()) names.push_back(*name);
  }
  return names;
}

std::string DescribeDisplayAdapters() {
  static const GUID kDisplayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  HDEVINFO devices = SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return "";
  std::string text;
  SP_DEVINFO_DATA device{};
  // SetupDiEnumDeviceInfo rejects a structure whose cbSize has not been set.
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    wchar_t description[512] = {}, driver[512] = {};
    // The buffers start zeroed and the call is told of one character less, 1022 of 1024 bytes, so
    // the text stays terminated even if the stored value is not.
    SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(description),
                                      sizeof description - sizeof(wchar_t), nullptr);
    std::wstring date;
    if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                          sizeof driver - sizeof(wchar_t), nullptr)) {
      // The SPDRP_DRIVER value is a path relative to the Class key, made of the class GUID and an
      // instance number, and the driver's date is stored there.
      date = platform::RegReadString(HKEY_LOCAL_MACHINE,
                                     std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Class\\") + driver, L"DriverDate")
                 .value_or(L"");
    }
    if (!text.empty()) text += "\n";
    // One line per adapter, with the date in brackets; when no date was found the brackets stay,
    // as in "Adapter()".
    text += base::WideToUtf8(description) + "(" + base::WideToUtf8(date) + ")";
  }
  SetupDiDestroyDeviceInfoList(devices);
  return text;
}

std::vector<std::string> DisplayAdapterNames() {
  std::set<std::string> names;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    names.insert(base::WideToUtf8(device.DeviceString));
    device.cb = sizeof device;
  }
  return {names.begin(), names.end()};
}


namespace {

// One process's CPU sampling state; the tracker map's lock is held by the
// caller, `busy` lets a concurrent sampler return the last value.
struct CpuTracker {
  // Totals from the last successful sample, in units of 100 nanoseconds; the next sample is
  // measured against them.
  std::uint64_t system_kernel = 0, system_user = 0, process_kernel = 0, process_user = 0;
  // Stays -1 until two samples exist. It is a share of the time of all processors together, so one
  // fully used core out of four gives about 25.
  int usage = -1;
  std::uint64_t last_tick = 0;
  bool sampled = false;
  std::atomic<int> busy{0};
  DWORD pid = 0;

  int Sample() {
    if (busy.fetch_add(1) != 0) {
      busy.fetch_sub(1);
      return usage;
    }
    const std::uint64_t now = GetTickCount64();
    if (!sampled || now - last_tick > 250) {
      const base::ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
      FILETIME idle, kernel, user, created, exited, p_kernel, p_user;
      if (process && GetSystemTimes(&idle, &kernel, &user) &&
          GetProcessTimes(process.get(), &created, &exited, &p_kernel, &p_user)) {
        const std::uint64_t sys = Ticks(kernel) + Ticks(user), proc = Ticks(p_kernel) + Ticks(p_user);
        const std::uint64_t last_sys = system_kernel + system_user, last_proc = process_kernel + process_user;
        if (sampled && sys > last_sys) usage = static_cast<int>(100 * (proc - last_proc) / (sys - last_sys));
        system_kernel = Ticks(kernel);
        system_user = Ticks(user);
        process_kernel = Ticks(p_kernel);
        process_user = Ticks(p_user);
        last_tick = now;
        sampled = true;
      }
    }
    busy.fetch_sub(1);
    return usage;
  }
};

}  // namespace

int GetProcessCpuUsage(DWORD process_id) {
  if (process_id == 0) return -1;
  static std::mutex lock;
  // Allocated and never deleted, so the map remains usable for threads that are still sampling
  // while static objects are being destroyed.
  static auto* trackers = new std::map<DWORD, std::unique_ptr<CpuTracker>>;
  std::lock_guard guard(lock);
  std::unique_ptr<CpuTracker>& tracker = (*trackers)[process_id];
  if (!tracker) {
    tracker = std::make_unique<CpuTracker>();
    tracker->pid = process_id;
  }
  // For a new process the first pass returns -1 after setting the baseline. The wait may then
  // measure exactly 250 ms, which Sample does not accept as more than 250, so a third pass covers
  // that case.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int usage = tracker->Sample();
    if (usage != -1) return usage;
    Sleep(250);
  }
  return -1;
}

std::uint64_t GetProcessPrivateMemoryKb(HANDLE process) {
  std::uint64_t total = 0;
  std::uintptr_t address = 0;
  MEMORY_BASIC_INFORMATION region;
  // Walks the address space region by region until the query fails, normally past the last user
  // address. A handle that cannot be queried fails at once and gives 0.
  while (VirtualQueryEx(process, reinterpret_cast<void*>(address), &region, sizeof region) == sizeof region) {
    // Private memory counts in full, image pages only when they are writable data; mapped files
    // and merely reserved ranges are left out.
    if (region.State == MEM_COMMIT &&
        (region.Type == MEM_PRIVATE ||
         (region.Type == MEM_IMAGE && (region.Protect == PAGE_READWRITE || region.Protect == PAGE_WRITECOPY)))) {
      total += region.RegionSize;
    }
    // A region at 0x10000 of size 0x3000 leads on to 0x13000.
    const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;  // wrapped
    address = next;
  }
  return total / 1024;
}

std::uint64_t GetProcessPrivateMemoryKb(std::uint32_t process_id) {
  const base::ScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
  if (!process) return 0;
  const std::uint64_t kb = GetProcessPrivateMemoryKb(process.get());
  return kb;
}

int SystemCpuUsage() {
  static std::mutex lock;
  static std::uint64_t last_idle = 0, last_busy = 0;
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return 0;
  std::lock_guard hold(lock);
  const std::uint64_t i = Ticks(idle), busy = Ticks(kernel) + Ticks(user);
  const std::uint64_t di = i - last_idle, db = busy - last_busy;
  last_idle = i;
  last_busy = busy;
  if (db == 0) return 100;  // no busy time measured: the idle share counts as 0
  return static_cast<int>(100.0 * (1.0 - static_cast<double>(di) / static_cast<double>(db)));
}

std::uint32_t VolumeBusType(wchar_t letter) {
  const std::wstring volume = std::wstring(L"\\\\.\\") + letter + L":";
  const base::ScopedHandle device(CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device) return 0;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  alignas(8) BYTE buffer[1024] = {};
  DWORD got = 0;
  std::uint32_t bus = 0;
  if (DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer, &got,
                      nullptr) &&
      got >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE)) {
    bus = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer)->BusType;
  }
  return bus;
}

std::string GetPerformanceModeText(const base::ProductPaths& paths) {
  return PerformanceModeText(paths.registry().ReadQword(base::Hive::kCurrentUser,
                                                        L"SOFTWARE\\Corvell\\Zentrova\\Settings\\Common",
                                                        L"PerformanceMode", base::RegView::k64));
}

std::vector<std::pair<std::wstring, std::wstring>> GetEnvDescription(const base::ProductPaths& paths,
                                                                     const std::string& opengl_version) {
  using base::Utf8ToWide;
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  // After a failure the structure is zeroed again, so the memory row is built from zeros and not
  // from partly filled data.
  if (!GlobalMemoryStatusEx(&memory)) memory = MEMORYSTATUSEX{};
  return {
      {L"操作系统", Utf8ToWide(GetWindowsDescription())},
      {L"CPU型号", Utf8ToWide(QueryWmiText(L"SELECT * FROM Win32_Processor", L"Name").value_or(""))},
      {L"主板", Utf8ToWide(QueryWmiText(L"SELECT * FROM Win32_BaseBoard", L"Product").value_or(""))},
      {L"内存", Utf8ToWide(MemoryDescription(memory.ullAvailPhys, memory.ullTotalPhys))},
      {L"显卡型号", Utf8ToWide(DescribeDisplayAdapters())},
      {L"OpenGL版本", Utf8ToWide(opengl_version)},
      {L"CorvellZentrova版本", paths.Version(base::kProductKind)},
      {L"CorvellZentrova路径", paths.ProductFolder(base::kEmulatorKind)},
      {L"性能配置", Utf8ToWide(GetPerformanceModeText(paths))},
  };
}

void ProbeImageDiscType(const base::ProductPaths& paths) {
  const std::vector<wchar_t> solid = base::SolidStateLetters(platform::MachineDriveProbe());
  std::uint64_t value = 0;
  if (!solid.empty()) {
    const std::wstring folder = paths.ProductFolder(base::kImageKind);
    if (!folder.empty()) {
      // Only the first character of the folder is compared, in upper case, so d:\images matches a
      // listed D. No solid-state drive, no folder and no match all store 0.
      const wchar_t first = static_cast<wchar_t>(towupper(folder[0]));
      for (wchar_t letter : solid) value |= (letter == first) ? 1 : 0;
    }
  }
  paths.WriteQword(base::Hive::kLocalMachine, base::ProductPaths::kProductKey, L"VDIImageDiscType", value);
}

void ProbeSecuritySoftware(const base::ProductPaths& paths) {
  const std::int64_t sum = SecuritySoftwareSum(ListAntivirusProducts());
  // The signed sum is stored as its 64-bit pattern, so a reader has to convert it back to a signed
  // type.
  paths.WriteQword(base::Hive::kLocalMachine, base::ProductPaths::kProductKey, L"SecuritySoftwareType",
                   static_cast<std::uint64_t>(sum));
}

}  // namespace env

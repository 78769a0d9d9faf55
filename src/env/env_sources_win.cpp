#include "env/env_sources_win.h"

#include <windows.h>
#include <objbase.h>

#include "base/fs.h"
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "env/device_id_win.h"
#include "env/graphic_info_win.h"
#include "env/nuvid_win.h"
#include "env/system_probes_win.h"
#include "env/vt_driver_win.h"
#include "platform/drives_win.h"
#include "platform/folder_security_win.h"
#include "platform/process_win.h"
#include "platform/system_folders_win.h"

namespace env {
namespace {

// GetLocaleInfoW returns the length including the terminating zero, and 0 on failure. A result of
// 1 is thus an empty text and is treated as unknown too.
std::optional<std::string> LocaleInfo(LCTYPE type) {
  wchar_t text[16] = {};
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, static_cast<int>(std::size(text))) <= 1) return std::nullopt;
  return base::WideToUtf8(text);
}

std::optional<MEMORYSTATUSEX> MemoryStatus() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is set before the call.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status;
}

// A probe on a thread of its own; a thread that cannot be created throws,
// as the caller must know.
void Detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace

EnvSources MakeWindowsEnvSources(const base::ProductPaths& paths) {
  EnvSources s;
  s.cpu = MachineCpuFacts();
  s.executable_name = base::fs::path(platform::ModulePath()).filename().wstring();
  s.hardware_threads = [] { return static_cast<int>(std::thread::hardware_concurrency()); };
  s.logical_processors = [] {
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (active != 0) return static_cast<int>(active);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
  };
  s.architecture = NativeArchitecture;
  s.installed_memory_kib = [] {
    ULONGLONG kib = 0;
    return GetPhysicallyInstalledSystemMemory(&kib) ? std::optional<std::uint64_t>(kib) : std::nullopt;
  };
  s.total_physical_bytes = [] {
    const auto status = MemoryStatus();
    return status ? std::optional<std::uint64_t>(status->ullTotalPhys) : std::nullopt;
  };
  s.available_physical_bytes = [] {
    const auto status = MemoryStatus();
    return status ? std::optional<std::uint64_t>(status->ullAvailPhys) : std::nullopt;
  };
  s.locale_language = [] { return LocaleInfo(LOCALE_SISO639LANGNAME); };
  s.locale_country = [] { return LocaleInfo(LOCALE_SISO3166CTRYNAME); };
  s.version = NtVersionNumbers;
  s.largest_free_disk = [] {
    const auto drive = base::LargestFreeDrive(platform::MachineDriveProbe());
    return drive ? drive->free_bytes : 0;
  };
  s.power = [] {
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status)) return std::optional<PowerFacts>();
    return std::optional<PowerFacts>(PowerFacts{status.ACLineStatus, status.BatteryFlag});
  };
  s.screen = [] {
    HDC dc = GetDC(nullptr);
    if (!dc) return std::optional<ScreenFacts>();
    const ScreenFacts facts{GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, HORZSIZE), GetDeviceCaps(dc, VERTSIZE)};
    ReleaseDC(nullptr, dc);
    return std::optional<ScreenFacts>(facts);
  };
  s.primary_screen_pixels = [] { return std::make_pair(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)); };
  s.is_process_running = platform::IsProcessRunning;
  s.folder_creation_time = [](const std::wstring& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data)) return std::optional<std::uint64_t>();
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
    constexpr std::uint64_t kEpoch = 116444736000000000ull;  // 1970-01-01 in 100-ns ticks since 1601
    return std::optional<std::uint64_t>(ticks > kEpoch ? (ticks - kEpoch) / 10000000 : 0);
  };
  s.new_guid = [] {
    GUID g;
    if (FAILED(CoCreateGuid(&g))) return std::optional<std::string>();
    return std::optional<std::string>(base::FormatGuid(g.Data1, g.Data2, g.Data3, g.Data4));
  };
  s.vt_enabled_in_firmware = [] { return IsProcessorFeaturePresent(21) != FALSE; };            // PF_VIRT_FIRMWARE_ENABLED
  s.second_level_address_translation = [] { return IsProcessorFeaturePresent(20) != FALSE; };  // PF_SECOND_LEVEL_ADDRESS_TRANSLATION
  s.vt_by_driver = [&paths] {
    // A kernel driver is loaded from the install root only, whatever links
    // lie on the way.
    const std::wstring driver = paths.ProductFolder(base::kEmulatorKind) + L"\\cpuinfo_signed.sys";
    if (!platform::IsInsideFolder(driver, paths.InstallPath())) {
      ZV_LOG_ERROR("{} is not inside the install root, not loaded", base::WideToUtf8(driver));
      return -1;
    }
    static auto* control = MakeWindowsDriverControl().release();
    static auto* query = new VtDriverQuery(*control, driver,
                                           [&paths](std::int64_t state) {
                                             paths.WriteQword(base::Hive::kLocalMachine, base::ProductPaths::kProductKey,
                                                              L"VtState", static_cast<std::uint64_t>(state));
                                           });
    return query->Query();
  };
  s.volume_bus_type = VolumeBusType;
  // The manufacturer wmic prints comes from WMI's Win32_BaseBoard; asked
  // in-process it costs no program start (which under Wine delays the
  // start-up's own work) and still answers where wmic has been removed
  // (recent Windows 11). The command remains the fallback.
  s.base_board_vendor = [] {
    if (auto v = QueryWmiText(L"SELECT * FROM Win32_BaseBoard", L"Manufacturer"); v && !v->empty()) return *v;
    return platform::RunCaptured(platform::SystemProgramPath(L"wbem\\wmic.exe"), L"BaseBoard get Manufacturer");
  };
  s.zntv_guid = ZntvGuid;
  s.graphics = &GraphicDetector(paths);
  GraphicInfoDetector* graphics = s.graphics;
  s.start_opengl_demo_check = [graphics] { Detached([graphics] { graphics->RunOpenglDemoCheck(); }); };
  s.start_disc_type_probe = [&paths] { Detached([&paths] { ProbeImageDiscType(paths); }); };
  s.start_security_probe = [&paths] { Detached([&paths] { ProbeSecuritySoftware(paths); }); };
  s.sleep = [](std::chrono::milliseconds wait) { Sleep(static_cast<DWORD>(wait.count())); };
  return s;
}

// The report is built on the first call and kept for the life of the process. Later calls return
// the same object and ignore their arguments, so the first caller decides the paths and the
// device_id function. Initialising a function-local static is thread-safe, so simultaneous first
// calls still build one report.
EnvReport& InstallerEnvReport(const base::ProductPaths& paths, std::function<std::string()> device_id) {
  static EnvReport* report = [&] {
    EnvSources s = MakeWindowsEnvSources(paths);
    s.device_id = device_id;
    // Captured by value because the parameter ends with this call, while the report keeps the
    // function.
    s.nuvid = [device_id] { return GetNuvid(device_id); };
    return new EnvReport(paths, std::move(s));
  }();
  return *report;
}

}  // namespace env

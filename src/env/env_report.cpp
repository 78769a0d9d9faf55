/*
 * Combines callback answers from EnvSources with registry values into parameter lists, getters and
 * the environment record. RunVirtualizationProbe writes HyperVState and VtState, and the
 * hyperv_enable and vt_enable getters read them back later, giving an empty text until then. The
 * disc type and security getters start a background probe once and answer 0 until its value
 * appears in the registry. BuildEnvInfo keeps the machine part from its first call, which may wait
 * for the graphics detection, and reads the product part anew each time. Once-flags and two
 * mutexes protect the shared caches. Most getters capture `this`, so the report must outlive them.
 */
#include "env/env_report.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"

namespace env {
namespace {

// A source's answer, or `fallback` when the source is not there.
template <typename F, typename T, typename... Args>
auto Ask(const F& source, T fallback, Args&&... args) -> decltype(source(std::forward<Args>(args)...)) {
  // The fallback covers only a source that was not set. One that is set but fails answers in its
  // own way, such as nullopt, and the caller has to handle that as well.
  if (!source) return fallback;
  return source(std::forward<Args>(args)...);
}

std::string Decimal(std::int64_t n) { return std::to_string(n); }

// The static is built once, on first use and safely across threads, so callers can keep the
// reference.
const std::wstring& ProductKey() {
  static const std::wstring key = base::ProductPaths::kProductKey;
  return key;
}

// Both texts are taken by value because they are changed here. Only A to Z are folded, independent
// of the locale; other letters must match exactly. An empty word is found in any text.
bool ContainsNoCase(std::wstring text, std::wstring word) {
  auto lower = [](std::wstring& s) {
    for (wchar_t& c : s) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  };
  lower(text);
  lower(word);
  return text.find(word) != std::wstring::npos;
}

}  // namespace

// ordered_json keeps members in the order they are first assigned, so moving a line here changes
// the output. A plain json object would sort them by name.
nlohmann::ordered_json ToJson(const EnvInfo& e) {
  nlohmann::ordered_json j;
  j["client_type"] = e.client_type;
  j["oem_type"] = e.oem_type;
  j["cpu_core_number"] = e.cpu_core_number;
  j["physical_memory"] = e.physical_memory;
  j["is_auto_pre_download"] = e.is_auto_pre_download;
  j["is_open_market"] = e.is_open_market;
  j["vt_state"] = e.vt_state;
  j["hyperv_state"] = e.hyperv_state;
  j["ruvi_version"] = e.ruvi_version;
  j["quillon_version"] = e.quillon_version;
  j["architecture"] = e.architecture;
  j["cpu_vendor"] = e.cpu_vendor;
  j["cpu_model"] = e.cpu_model;
  j["graphics_model"] = e.graphics_model;
  j["graphics_vendor"] = e.graphics_vendor;
  j["guid"] = e.guid;
  j["image_version"] = e.image_version;
  j["locale"] = e.locale;
  j["login_openid"] = e.login_openid;
  j["login_type"] = e.login_type;
  j["main_version"] = e.main_version;
  j["media_channel"] = e.media_channel;
  j["nuvid"] = e.nuvid;
  j["region"] = e.region;
  j["system_version"] = e.system_version;
  j["max_disk_size"] = e.max_disk_size;
  j["avr_install_time"] = e.avr_install_time;
  j["avr_open_time"] = e.avr_open_time;
  return j;
}

// `paths` is kept by reference and must outlive the report; the sources are moved in.
EnvReport::EnvReport(const base::ProductPaths& paths, EnvSources sources) : paths_(paths), s_(std::move(sources)) {}

std::int64_t EnvReport::SignedQword(base::Hive hive, const std::wstring& key, const wchar_t* name,
                                    std::int64_t fallback) const {
  // The registry stores unsigned numbers, so a negative fallback goes through unsigned and back:
  // -1 becomes 0xFFFFFFFFFFFFFFFF and returns as -1.
  return static_cast<std::int64_t>(paths_.ReadQword(hive, key, name, static_cast<std::uint64_t>(fallback)));
}

// `Version` of the component key: HKCU, then HKLM when HKCU has none or the default.
std::string EnvReport::ComponentVersion(int kind) const { return base::WideToUtf8(paths_.Version(kind)); }

std::string EnvReport::LocaleText() const {
  // The env:: prefix is needed: inside the class, the member of the same name hides the free
  // function.
  return env::LocaleText(Ask(s_.locale_language, std::optional<std::string>()),
                         Ask(s_.locale_country, std::optional<std::string>()));
}

std::string EnvReport::MainVersion() const {
  return base::WideToUtf8(paths_.ReadString(base::Hive::kLocalMachine, ProductKey(), L"Version", L"1.0.0.0"));
}

std::string EnvReport::MediaChannel() const {
  return Decimal(SignedQword(base::Hive::kLocalMachine, ProductKey(), L"ChannelId", 2000));
}

std::int64_t EnvReport::EnvVtState() {
  if (IsWindows7(Ask(s_.version, std::optional<NtVersion>()))) {
    // On Windows 7 the driver is asked only if the processor supports virtualization; without
    // support the state is 0. A missing driver query gives -1.
    return s_.cpu.vt_support == 1 ? Ask(s_.vt_by_driver, -1) : 0;
  }
  return VtState(s_.cpu.hyperv_root, s_.cpu.vt_support, Ask(s_.vt_enabled_in_firmware, false));
}

// An empty answer is not kept, so the next call asks again; the first non-empty one stays. The
// lock is held during the query, so callers arriving meanwhile wait for its result instead of
// starting their own.
std::string EnvReport::Nuvid() {
  std::lock_guard guard(nuvid_lock_);
  if (nuvid_.empty()) nuvid_ = Ask(s_.nuvid, std::string());
  return nuvid_;
}

ParamList EnvReport::BuildCommonParams() {
  ParamList p;
  const std::optional<NtVersion> version = Ask(s_.version, std::optional<NtVersion>());
  p.emplace_back("architecture", ArchitectureText(Ask(s_.architecture, -1)));
  p.emplace_back("biz_id", "Zentrova");
  p.emplace_back("cpu_core_number", Decimal(Ask(s_.hardware_threads, 0)));
  int logical = Ask(s_.logical_processors, 0);
  p.emplace_back("logic_cpu_core_number", Decimal(logical));
  p.emplace_back("windows_manufacturer",
                 base::WideToUtf8(paths_.ReadString(base::Hive::kLocalMachine, L"HARDWARE\\DESCRIPTION\\System\\BIOS",
                                                    L"SystemManufacturer", L"")));
  p.emplace_back("zntv_guid", Ask(s_.zntv_guid, std::string()));
  const std::string guid = Ask(s_.device_id, std::string());
  for (base::Hive hive : {base::Hive::kLocalMachine, base::Hive::kCurrentUser}) {
    // Both hives receive the same identifier that is reported as "guid" just below, even when it
    // is empty.
    paths_.WriteString(hive, base::ProductPaths::EnvKey(), L"svid", base::Utf8ToWide(guid));
  }
  p.emplace_back("guid", guid);
  p.emplace_back("locale", LocaleText());
  p.emplace_back("system_type", "windows");
  p.emplace_back("system_version", SystemVersionText(version));
  p.emplace_back("physical_memory", Decimal(InstalledMemoryGiB(Ask(s_.installed_memory_kib, std::optional<std::uint64_t>()),
                                                               Ask(s_.total_physical_bytes, std::optional<std::uint64_t>()).value_or(0))));
  p.emplace_back("session_id", Ask(s_.new_guid, std::optional<std::string>()).value_or("00000000-0000-0000-0000-000000000000"));
  p.emplace_back("install_source",
                 base::WideToUtf8(paths_.ReadString(base::Hive::kLocalMachine, ProductKey(), L"InstallSource", L"")));
  p.emplace_back("cpu_vendor", s_.cpu.vendor);
  p.emplace_back("cpu_model", s_.cpu.brand);
  const std::optional<PowerFacts> power = Ask(s_.power, std::optional<PowerFacts>());
  // In the Windows power status, bit 0x80 of the battery flag means that there is no battery. A
  // flag of 1 gives "1"; 128 and the unknown value 255 both have the bit set and give "0", as does
  // a failed query.
  p.emplace_back("laptop", power && !(power->battery_flag & 0x80) ? "1" : "0");
  p.emplace_back("ac_status", Decimal(power ? power->ac_line_status : 255));
  p.emplace_back("power_strategy", "0");
  // Read from the registry object directly, because a missing value must stay distinct from a
  // stored 0.
  const std::optional<std::uint64_t> demo =
      paths_.registry().ReadQword(base::Hive::kLocalMachine, base::ProductPaths::EnvKey(), L"OpenglDemoResult",
                                  base::RegView::k64);
  if (demo) {
    p.emplace_back("opengl_demo_enable", Decimal(static_cast<std::int64_t>(*demo)));
  } else {
    p.emplace_back("opengl_demo_enable", "-10240");
    // The check is only started here. This list already carries -10240, so a result can show up
    // only in a list built after the check has stored it.
    std::call_once(demo_check_once_, [this] {
      if (s_.start_opengl_demo_check) s_.start_opengl_demo_check();
    });
  }
  return p;
}

// A probe's registry value, kept once it was found; the caller starts the probe.
std::optional<std::int64_t> EnvReport::CachedProbeValue(const wchar_t* name, std::optional<std::int64_t>& cache) {
  std::lock_guard guard(probe_lock_);
  // Only a value that was found is cached, so calls made before the probe finishes keep looking.
  // Once found, later changes in the registry are not noticed.
  if (!cache) {
    if (auto v = paths_.registry().ReadQword(base::Hive::kLocalMachine, ProductKey(), name, base::RegView::k64)) {
      cache = static_cast<std::int64_t>(*v);
    }
  }
  return cache;
}

ParamGetters EnvReport::BuildParamGetters() {
  using base::Hive;
  // The getters run after this function has returned, so those that use the key capture a copy of
  // it.
  const std::wstring emulator_key = base::ProductPaths::KeyPath(base::kEmulatorKind);
  // A missing value gives an empty text, which the receiver can tell from a stored "0".
  auto qword_or_empty = [this](const wchar_t* name) {
    const auto v = paths_.registry().ReadQword(Hive::kLocalMachine, ProductKey(), name, base::RegView::k64);
    return v ? Decimal(static_cast<std::int64_t>(*v)) : std::string();
  };
  ParamGetters g;
  g["main_version"] = [this] { return MainVersion(); };
  g["ruvi_version"] = [this] { return ComponentVersion(base::kBoxKind); };
  g["applet_version"] = [this] { return ComponentVersion(base::kLnpxRuntimeKind); };
  g["quillon_version"] = [this] { return ComponentVersion(base::kEmulatorKind); };
  g["image_version"] = [this] { return ComponentVersion(base::kImageKind); };
  g["client_type"] = [this] {
    // The user's value wins; the machine-wide one is read only if the user has none.
    for (Hive hive : {Hive::kCurrentUser, Hive::kLocalMachine}) {
      if (auto v = paths_.registry().ReadQword(hive, ProductKey(), L"ClientType", base::RegView::k64)) {
        return Decimal(static_cast<std::int64_t>(*v));
      }
    }
    return std::string();
  };
  g["hyperv_enable"] = [qword_or_empty] { return qword_or_empty(L"HyperVState"); };
  g["vt_enable"] = [qword_or_empty] { return qword_or_empty(L"VtState"); };
  g["media_channel"] = [this] { return MediaChannel(); };
  g["exp_id"] = [this] {
    return base::WideToUtf8(paths_.ReadString(Hive::kLocalMachine, ProductKey(), L"ExperimentId", L"0"));
  };
  g["dpi"] = [this, emulator_key] {
    const std::wstring stored = paths_.ReadString(Hive::kCurrentUser, emulator_key, L"CurrentDpi", L"");
    // A stored per-user DPI wins over the measured one. Without either, DpiText is given 0.
    if (!stored.empty()) return base::WideToUtf8(stored);
    const auto screen = Ask(s_.screen, std::optional<ScreenFacts>());
    return DpiText(screen ? screen->logical_pixels_x : 0);
  };
  g["screen_inch"] = [this] {
    const auto screen = Ask(s_.screen, std::optional<ScreenFacts>());
    return ScreenInchText(screen ? std::optional(std::make_pair(screen->width_mm, screen->height_mm)) : std::nullopt);
  };
  g["resolution"] = [this] {
    const auto [w, h] = Ask(s_.primary_screen_pixels, std::make_pair(0, 0));
    return base::Format("{}x{}", w, h);
  };
  for (const char* empty : {"imei", "login_openid", "login_type"}) g[empty] = [] { return std::string(); };
  g["region"] = [] { return std::string("CN"); };
  g["memory_avail_phys"] = [this] {
    return MemoryAvailableText(Ask(s_.available_physical_bytes, std::optional<std::uint64_t>()));
  };
  // Builds one getter from a pointer to a GraphicInfo member. Info() is called at each use, not
  // here, so a detection that ends after the getters were built still shows up. Without a detector
  // the text is empty.
  auto graphic = [this](std::string GraphicInfo::*field) {
    return [this, field] { return s_.graphics ? s_.graphics->Info().*field : std::string(); };
  };
  g["graphics_type"] = graphic(&GraphicInfo::opengl_renderer);
  g["graphics_vendor"] = graphic(&GraphicInfo::vendor);
  g["opengl_version"] = graphic(&GraphicInfo::opengl_version);
  g["graphics_driver_version"] = graphic(&GraphicInfo::driver_version);
  g["graphics_driver_publish_date"] = graphic(&GraphicInfo::driver_date);
  g["graphics_card_count"] = [this] { return Decimal(s_.graphics ? s_.graphics->Info().card_count : 1); };
  g["second_graphics_type"] = graphic(&GraphicInfo::second_renderer);
  g["second_graphics_vendor"] = graphic(&GraphicInfo::second_vendor);
  g["second_graphics_driver_version"] = graphic(&GraphicInfo::second_driver_version);
  g["second_graphics_driver_publish_date"] = graphic(&GraphicInfo::second_driver_date);
  g["vdi_disc_type"] = [this] {
    std::call_once(disc_probe_once_, [this] {
      if (s_.start_disc_type_probe) s_.start_disc_type_probe();
    });
    return Decimal(CachedProbeValue(L"VDIImageDiscType", disc_type_).value_or(0));
  };
  g["vdi_disk_bus_type"] = [this] {
    // The drive letter is the first character of the image folder. The query is not repeated, so a
    // 0 from an empty folder path or a failed query stays for the life of the report.
    std::call_once(bus_type_once_, [this] {
      const std::wstring folder = paths_.ProductFolder(base::kImageKind);
      if (!folder.empty() && s_.volume_bus_type) bus_type_ = s_.volume_bus_type(folder[0]);
    });
    return Decimal(bus_type_);
  };
  g["cpu_special_instruction"] = [this] { return Decimal(s_.cpu.special_instruction); };
  g["security_software_type"] = [this] {
    // Only a program with this word in its file name starts the probe; any other still reports a
    // value that is already in the registry.
    if (ContainsNoCase(s_.executable_name, L"QuillonStore")) {
      std::call_once(security_probe_once_, [this] {
        if (s_.start_security_probe) s_.start_security_probe();
      });
    }
    return Decimal(CachedProbeValue(L"SecuritySoftwareType", security_type_).value_or(0));
  };
  g["n36"] = [this] { return Nuvid(); };
  g["is_system_tray_mode"] = [this, emulator_key] {
    return Decimal(SignedQword(Hive::kCurrentUser, emulator_key, L"is_system_tray_mode", -1));
  };
  g["image_boot_count"] = [this] {
    return Decimal(SignedQword(Hive::kCurrentUser, base::ProductPaths::EnvKey(), L"ImageBootCount", 0));
  };
  return g;
}

void EnvReport::PrepareMachinePart() {
  // Concurrent first callers wait here until the part is complete. If a source throws, the flag
  // stays unset and the next call tries again.
  std::call_once(machine_once_, [this] {
    EnvInfo& m = machine_;
    m.architecture = ArchitectureText(Ask(s_.architecture, -1));
    m.cpu_core_number = Ask(s_.hardware_threads, 0);
    m.locale = LocaleText();
    m.physical_memory = InstalledMemoryGiB(Ask(s_.installed_memory_kib, std::optional<std::uint64_t>()),
                                           Ask(s_.total_physical_bytes, std::optional<std::uint64_t>()).value_or(0));
    m.system_version = SystemVersionText(Ask(s_.version, std::optional<NtVersion>()));
    m.max_disk_size = Ask(s_.largest_free_disk, std::uint64_t{0});
    m.cpu_vendor = s_.cpu.vendor;
    m.cpu_model = s_.cpu.brand;
    if (s_.graphics) {
      // Must come before Info(), or the renderer and vendor could be kept empty for good, as this
      // part is never computed again.
      s_.graphics->WaitForDetection();
      const GraphicInfo g = s_.graphics->Info();
      m.graphics_model = g.opengl_renderer;
      m.graphics_vendor = g.vendor;
    }
    m.guid = Ask(s_.device_id, std::string());
  });
}

EnvInfo EnvReport::BuildEnvInfo() {
  PrepareMachinePart();
  // Copying without a lock is fine because machine_ does not change after PrepareMachinePart. The
  // fields below are set on the copy.
  EnvInfo e = machine_;
  using base::Hive;
  e.ruvi_version = ComponentVersion(base::kBoxKind);
  e.quillon_version = ComponentVersion(base::kEmulatorKind);
  e.client_type = paths_.ClientType();
  e.oem_type = 0;
  e.hyperv_state = s_.cpu.hyperv_root;
  e.image_version = ComponentVersion(base::kImageKind);
  e.main_version = MainVersion();
  e.media_channel = MediaChannel();
  e.vt_state = EnvVtState();
  e.login_openid.clear();
  e.login_type.clear();
  e.nuvid = Nuvid();
  // Derived from the machine's country here, while the "region" getter always answers "CN"; the
  // two may differ.
  e.region = RegionText(Ask(s_.locale_country, std::optional<std::string>()));
  e.is_auto_pre_download = SignedQword(Hive::kCurrentUser, base::ProductPaths::SettingsKey(), L"PreDownloadSwitch", 1);
  e.is_open_market = Ask(s_.is_process_running, false, std::wstring(L"Zentrova.exe")) ? 1 : 0;
  const std::wstring install_path = paths_.ReadString(Hive::kLocalMachine, ProductKey(), L"InstallPath", L"");
  e.avr_install_time =
      install_path.empty() ? 0 : Ask(s_.folder_creation_time, std::optional<std::uint64_t>(), install_path).value_or(0);
  e.avr_open_time = paths_.ReadQword(Hive::kCurrentUser, base::ProductPaths::KeyPath(base::kEmulatorKind),
                                     L"AppStoreLaunchTime", 0);
  return e;
}

void EnvReport::RunVirtualizationProbe() {
  if (s_.sleep) s_.sleep(std::chrono::milliseconds(500));
  // The result is dropped on purpose: the call fills the cache that the "n36" getter and
  // BuildEnvInfo read.
  Nuvid();
  if (!IsWindows7(Ask(s_.version, std::optional<NtVersion>()))) {
    paths_.WriteQword(base::Hive::kLocalMachine, ProductKey(), L"HyperVState",
                      static_cast<std::uint64_t>(s_.cpu.hyperv_root));
    // Stays empty for other vendors when hyperv_root is not 1. Then VtState is not written, and a
    // value from an earlier run remains.
    std::optional<std::int64_t> vt;
    if (s_.cpu.hyperv_root == 1) {
      vt = 1;
    } else if (s_.cpu.vendor == "Intel" || s_.cpu.vendor == "AMD") {
      // Both conditions are needed: with vt_support 1 but the firmware switch off, 0 is written.
      vt = s_.cpu.vt_support == 1 && Ask(s_.vt_enabled_in_firmware, false) ? 1 : 0;
    }
    if (vt) paths_.WriteQword(base::Hive::kLocalMachine, ProductKey(), L"VtState", static_cast<std::uint64_t>(*vt));
  }
  // Runs last, so the registry values are already in place however long the detection takes.
  if (s_.graphics) s_.graphics->Detect();
}

ParamList EnvReport::EnvStatusParams(const std::string& source) {
  // The board text comes from running a command, so it is fetched and cleaned once and then reused
  // for every event.
  std::call_once(board_once_, [this] {
    std::string text = Ask(s_.base_board_vendor, std::string());
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == ' '; });
    // Removes the column heading, 12 characters long, wherever it occurs. "Manufacturer  \r\nAcme
    // Board\r\n" first loses its blanks and line ends, giving "ManufacturerAcmeBoard", and then
    // becomes "AcmeBoard". Blanks inside the name are lost too.
    for (size_t at; (at = text.find("Manufacturer")) != std::string::npos;) text.erase(at, 12);
    board_vendor_ = text;
  });
  // vt_state here is the plain firmware answer, not the result of EnvVtState, so it can differ
  // from the field of the same name in the environment record.
  return {{"source", source},
          {"hyperv_state", Decimal(s_.cpu.hyperv_root)},
          {"vt_state", Ask(s_.vt_enabled_in_firmware, false) ? "1" : "0"},
          {"vt_support", Decimal(s_.cpu.vt_support)},
          {"ept_state", Ask(s_.second_level_address_translation, false) ? "1" : "0"},
          {"base_board_vendor", board_vendor_}};
}

}  // namespace env

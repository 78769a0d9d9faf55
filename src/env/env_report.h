// Every machine and product fact that leaves the installer in a report:
// the telemetry common parameters (computed once), the per-event parameter
// getters, the environment record sent with the service requests
// ("env_info"), the virtualization probe's registry values and the
// environment-status event's parameters.
//
// Platform-neutral: the machine's answers come through EnvSources (the
// Windows ones from env_sources_win.cpp), registry values through
// ProductPaths. Every source that fails gives the documented default.
//
// Threads: the getters run on whatever thread reports an event, so each is
// safe to call concurrently: one-time values use call_once, the nuvid cache
// has its own lock, registry reads need none. An EnvReport lives for the
// process (the getters keep a pointer to it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/product_paths.h"
#include "env/cpu_facts.h"
#include "env/env_rules.h"
#include "env/graphic_info.h"

namespace env {

struct PowerFacts {
  std::uint8_t ac_line_status = 255;
  std::uint8_t battery_flag = 255;
};
struct ScreenFacts {
  int logical_pixels_x = 0;  // per inch
  int width_mm = 0, height_mm = 0;
};

// The machine's answers. Members left unset answer as if the query failed.
struct EnvSources {
  CpuFacts cpu;
  std::wstring executable_name;  // e.g. "ZentrovaInstaller.exe"
  std::function<int()> hardware_threads;
  std::function<int()> logical_processors;  // over all processor groups; 0 unknown
  std::function<int()> architecture;        // native processor architecture; -1 unknown
  std::function<std::optional<std::uint64_t>()> installed_memory_kib;
  std::function<std::optional<std::uint64_t>()> total_physical_bytes;
  std::function<std::optional<std::uint64_t>()> available_physical_bytes;
  std::function<std::optional<std::string>()> locale_language;  // ISO 639
  std::function<std::optional<std::string>()> locale_country;   // ISO 3166
  std::function<std::optional<NtVersion>()> version;
  std::function<std::uint64_t()> largest_free_disk;
  std::function<std::optional<PowerFacts>()> power;
  std::function<std::optional<ScreenFacts>()> screen;
  std::function<std::pair<int, int>()> primary_screen_pixels;
  std::function<bool(const std::wstring& exe_name)> is_process_running;
  // Creation time of a folder in seconds since 1970; nullopt when unreadable.
  std::function<std::optional<std::uint64_t>(const std::wstring& folder)> folder_creation_time;
  std::function<std::optional<std::string>()> new_guid;  // formatted upper case
  std::function<bool()> vt_enabled_in_firmware;
  std::function<bool()> second_level_address_translation;
  std::function<int()> vt_by_driver;  // the Windows 7 driver query
  std::function<std::uint32_t(wchar_t letter)> volume_bus_type;  // 0 when unknown
  std::function<std::string()> base_board_vendor;               // raw command output
  std::function<std::string()> device_id;                        // telemetry device identifier
  std::function<std::string()> zntv_guid;
  std::function<std::string()> nuvid;  // "" while unavailable
  GraphicInfoDetector* graphics = nullptr;
  // Background probes, started at most once per process by the getters.
  std::function<void()> start_opengl_demo_check;
  std::function<void()> start_disc_type_probe;
  std::function<void()> start_security_probe;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The environment record. Its JSON form has exactly these members in this
// order (ints, then texts, then unsigned 64-bit numbers).
struct EnvInfo {
  std::int64_t client_type = -1, oem_type = 0, cpu_core_number = 0, physical_memory = 0, is_auto_pre_download = 0,
               is_open_market = 0, vt_state = 0, hyperv_state = 0;
  std::string ruvi_version, quillon_version, architecture, cpu_vendor, cpu_model, graphics_model, graphics_vendor,
      guid, image_version, locale, login_openid, login_type, main_version, media_channel, nuvid, region,
      system_version;
  std::uint64_t max_disk_size = 0, avr_install_time = 0, avr_open_time = 0;
};
nlohmann::ordered_json ToJson(const EnvInfo& info);

using ParamList = std::vector<std::pair<std::string, std::string>>;
using ParamGetters = std::map<std::string, std::function<std::string()>>;

class EnvReport {
 public:
  EnvReport(const base::ProductPaths& paths, EnvSources sources);

  // Once, at telemetry start-up; in insertion order. Writes the device
  // identifier as "svid" into the Env key (HKLM and HKCU) on the way.
  ParamList BuildCommonParams();
  ParamGetters BuildParamGetters();
  // The machine part is computed on the first call and kept.
  EnvInfo BuildEnvInfo();
  // The start-up probe's body: warms the nuvid, stores "HyperVState" and
  // "VtState" (not on Windows 7), then runs the graphics detection.
  void RunVirtualizationProbe();
  // The "env_status" event's parameters.
  ParamList EnvStatusParams(const std::string& source);

  // Shared rules, also used by the getters.
  std::string ComponentVersion(int kind) const;
  std::int64_t EnvVtState();
  std::string LocaleText() const;
  std::string MainVersion() const;
  std::string MediaChannel() const;

 private:
  void PrepareMachinePart();  // once; a concurrent caller waits for it
  std::string Nuvid();
  std::int64_t SignedQword(base::Hive hive, const std::wstring& key, const wchar_t* name, std::int64_t fallback) const;
  std::optional<std::int64_t> CachedProbeValue(const wchar_t* name, std::optional<std::int64_t>& cache);

  const base::ProductPaths& paths_;
  EnvSources s_;
  std::once_flag machine_once_;
  EnvInfo machine_;  // the machine part, written once under machine_once_
  std::mutex nuvid_lock_;
  std::string nuvid_;  // guarded by nuvid_lock_
  std::mutex probe_lock_;  // guards the two cached probe values
  std::optional<std::int64_t> disc_type_, security_type_;
  std::once_flag disc_probe_once_, security_probe_once_, demo_check_once_, bus_type_once_, board_once_;
  std::uint32_t bus_type_ = 0;
  std::string board_vendor_;
};

}  // namespace env

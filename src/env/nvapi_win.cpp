/*
 * Finds or creates a driver profile for one executable and writes a short list of settings into
 * it, using functions that nvapi64.dll hands out by number. ApplyNvidiaProfile resolves every
 * function first, then follows a fixed order: initialise, create a session, load the settings,
 * find or create the profile, change the values, save. The structures are passed to the driver as
 * raw memory, so each is zeroed and stamped with its version beforehand.
 */
#include "env/nvapi_win.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace env {
namespace {

// The driver-settings interface's structures, as its published interface
// defines them: texts are 2048 UTF-16 units, each structure starts with
// its version (size | version << 16).
using NvText = std::uint16_t[2048];
using Status = int;  // 0: success
using Session = void*;
using Profile = void*;

// Member order and sizes are a binary contract with the driver. The size also goes into the
// version: 4 + 4096 + 4 * 4 = 4116 bytes (0x1014) with version 1 gives 0x11014.
struct NvProfile {
  std::uint32_t version;
  NvText name;
  std::uint32_t gpu_support;
  std::uint32_t is_predefined;
  std::uint32_t app_count;
  std::uint32_t setting_count;
};
struct NvApplication {
  std::uint32_t version;
  std::uint32_t is_predefined;
  NvText app_name;
  NvText user_friendly_name;
  NvText launcher;
  NvText file_in_folder;
  std::uint32_t flags;  // metro, command line
  NvText command_line;
};
// At 4100 bytes this is the largest member of the unions in NvSetting, so it fixes their size even
// though only u32 is used here.
struct NvBinary {
  std::uint32_t length;
  std::uint8_t data[4096];
};
struct NvSetting {
  std::uint32_t version;
  NvText name;
  std::uint32_t id;
  std::uint32_t type;  // 0: DWORD
  std::uint32_t location;
  std::uint32_t is_current_predefined;
  std::uint32_t is_predefined_valid;
  union {
    std::uint32_t u32;
    NvBinary binary;
    NvText text;
  } predefined;
  union {
    std::uint32_t u32;
    NvBinary binary;
    NvText text;
  } current;
};

template <typename T>
constexpr std::uint32_t Version(std::uint32_t v) {
  return static_cast<std::uint32_t>(sizeof(T)) | (v << 16);
}

void CopyText(NvText& to, const std::wstring& from) {
  // Longer text is cut to 2047 units to leave room for the terminator. The byte copy relies on
  // wchar_t being 16 bits wide, as it is on Windows.
  const size_t n = std::min<size_t>(from.size(), 2047);
  std::memcpy(to, from.data(), n * sizeof(wchar_t));
  to[n] = 0;
}

template <typename Fn>
Fn Query(void* (*query)(std::uint32_t), std::uint32_t id) {
  return reinterpret_cast<Fn>(query(id));
}

}  // namespace

bool ApplyNvidiaProfile(const std::wstring& exe_path) {
  // From the system folder only: this process is elevated.
  HMODULE library = LoadLibraryExW(L"nvapi64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return false;
  auto query = reinterpret_cast<void* (*)(std::uint32_t)>(
      reinterpret_cast<void*>(GetProcAddress(library, "nvapi_QueryInterface")));
  if (!query) return false;
  auto initialize = Query<Status (*)()>(query, 0x0150E828);
  auto create_session = Query<Status (*)(Session*)>(query, 0x0694D52E);
  auto destroy_session = Query<Status (*)(Session)>(query, 0xDAD9CFF8);
  auto unload = Query<Status (*)()>(query, 0xD22BDD7E);
  auto load_settings = Query<Status (*)(Session)>(query, 0x375DBD6B);
  auto create_profile = Query<Status (*)(Session, NvProfile*, Profile*)>(query, 0xCC176068);
  auto create_application = Query<Status (*)(Session, Profile, NvApplication*)>(query, 0x4347A9DE);
  auto save_settings = Query<Status (*)(Session)>(query, 0xFCBC7E14);
  auto set_setting = Query<Status (*)(Session, Profile, NvSetting*)>(query, 0x577DD202);
  auto find_profile = Query<Status (*)(Session, std::uint16_t*, Profile*)>(query, 0x7E4A9A0B);
  // Checked before initialize runs, so that a missing function leaves no session or initialised
  // library to undo.
  if (!initialize || !create_session || !destroy_session || !unload || !load_settings || !create_profile ||
      !create_application || !save_settings || !set_setting || !find_profile) {
    return false;
  }
  if (initialize() != 0) return false;
  Session session = nullptr;
  if (create_session(&session) != 0) {
    unload();
    return false;
  }
  if (load_settings(session) != 0) {
    destroy_session(session);
    unload();
    return false;
  }
  const size_t slash = exe_path.find_last_of(L"\\/");
  const std::wstring file = slash == std::wstring::npos ? exe_path : exe_path.substr(slash + 1);
  // For C:\App\Main.exe, file is Main.exe and stem is Main. A name without a dot is kept whole,
  // because rfind then returns npos and substr takes everything.
  const std::wstring stem = file.substr(0, file.rfind(L'.'));
  // Undoes the steps in reverse order. It may be used only once the session exists; the failures
  // above spell out their own shorter clean-up.
  auto fail = [&] {
    destroy_session(session);
    unload();
    return false;
  };

  auto name = std::make_unique<NvProfile>();  // large structures: off the stack
  CopyText(name->name, stem + L" Nvidia Profile");
  Profile profile = nullptr;
  // The profile is recognised by its name alone, such as "Main Nvidia Profile". When it is found,
  // neither it nor its application entry is created again, so repeated runs add no duplicates.
  if (find_profile(session, name->name, &profile) != 0) {
    // The lookup was given a writable pointer into this structure, so it is cleared and filled
    // afresh before being used for creation.
    std::memset(name.get(), 0, sizeof *name);
    name->version = Version<NvProfile>(1);
    CopyText(name->name, stem + L" Nvidia Profile");
    if (create_profile(session, name.get(), &profile) != 0) return fail();
    auto application = std::make_unique<NvApplication>();
    std::memset(application.get(), 0, sizeof *application);
    application->version = Version<NvApplication>(4);
    CopyText(application->app_name, file);
    CopyText(application->user_friendly_name, stem);
    if (create_application(session, profile, application.get()) != 0) return fail();
  }
  const std::pair<std::uint32_t, std::uint32_t> settings[] = {
      {0x20C1221E, std::thread::hardware_concurrency() < 6 ? 2u : 0u},  // OpenGL threaded optimisation
      {0x10F9DC80, 1},                                                   // graphics-switching compatibility
      {0x10F9DC81, 1},                                                   // graphics-switching rendering mode
      {0x10F9DC84, 0}};                                                  // graphics-switching rendering options
  for (const auto& [id, value] : settings) {
    auto setting = std::make_unique<NvSetting>();
    std::memset(setting.get(), 0, sizeof *setting);
    setting->version = Version<NvSetting>(1);
    setting->id = id;
    setting->type = 0;
    setting->predefined.u32 = value;
    setting->current.u32 = value;
    set_setting(session, profile, setting.get());
  }
  // The changes above are made in the session's copy of the settings; saving is what makes them
  // outlast it, so it must come before destroy_session.
  const bool saved = save_settings(session) == 0;
  destroy_session(session);
  if (!saved) {
    unload();
    return false;
  }
  return true;
}

}  // namespace env

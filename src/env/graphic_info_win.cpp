#include "env/graphic_info_win.h"

#include <windows.h>

#include <atomic>
#include "base/fs.h"

#include "base/log.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "env/nvapi_win.h"
#include "platform/folder_security_win.h"
#include "platform/process_win.h"
#include "platform/registry_win.h"
#include "platform/system_folders_win.h"

namespace env {
namespace {

// Null until GraphicDetector has built the detector, so a shut-down that comes before any use
// finds nothing to stop and does not create a detector just for that.
std::atomic<GraphicInfoDetector*> g_detector{nullptr};

}  // namespace

GraphicPlatform GraphicDetectorPlatform(const base::ProductPaths& paths) {
  GraphicPlatform p;
  p.paths = &paths;
  p.executable_name = base::fs::path(platform::ModulePath()).filename().wstring();
  p.exists = [](const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
  p.now_ms = [] {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<std::int64_t>((ticks - 116444736000000000ull) / 10000);
  };
  // The product's programs run only from inside the install root (which only
  // administrators can change), whatever links lie on the way; system
  // programs are named bare and come from the system folder.
  // Each is held (no write or delete sharing) from the check until it ran.
  const auto refusal = [&paths](const std::wstring& exe, platform::HeldFile& held) {
    return platform::RefusalOutside(exe, paths.InstallPath(), &held);
  };
  p.run_without_admin = [refusal](const std::wstring& exe, const std::wstring& options, std::uint32_t* exit_code) {
    platform::HeldFile held;
    const std::uint32_t refused = refusal(exe, held);
    return refused != 0 ? refused : platform::RunWithoutAdminRights(exe, options, exit_code);
  };
  p.run_briefly = [refusal](const std::wstring& exe, const std::wstring& options) {
    platform::HeldFile held;
    const std::uint32_t refused = refusal(exe, held);
    return refused != 0 ? refused : platform::RunProcessBriefly(exe, options);
  };
  p.run_process = [refusal](const std::wstring& file, const std::wstring& parameters, bool wait,
                            const std::wstring& folder, bool hidden) {
    platform::HeldFile held;
    const std::uint32_t refused = refusal(file, held);
    return refused != 0 ? refused
                        : platform::RunProcess(file, parameters, wait, folder, hidden ? SW_HIDE : SW_SHOWNORMAL);
  };
  p.apply_nvidia_profile = ApplyNvidiaProfile;
  p.prefer_high_performance_gpu = [](const std::wstring& exe) {
    platform::RegWriteString(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", exe,
                             L"GpuPreference=2;");
  };
  p.read_report = ReadDxdiagReport;
  return p;
}

GraphicInfoDetector& GraphicDetector(const base::ProductPaths& paths) {
  // Initialising the static runs once even when threads race here, and g_detector is set only
  // after the constructor has finished, so a reader sees either null or a complete detector.
  static GraphicInfoDetector* detector = [&paths] {
    auto* d = new GraphicInfoDetector(GraphicDetectorPlatform(paths));
    g_detector = d;
    return d;
  }();
  return *detector;
}

void StopGraphicDetection() {
  if (GraphicInfoDetector* d = g_detector.load()) d->StopDelayedTask();
}

std::optional<std::string> ReadDxdiagReport(const std::wstring& path) {
  const std::optional<std::string> read = base::ReadWholeFile(base::fs::path(path));
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  std::wstring wide;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    wide.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  } else if (!bytes.empty()) {
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  }
  return base::WideToUtf8(wide);
}

}  // namespace env

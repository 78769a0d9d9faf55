// The rules that turn the machine's raw answers into the texts and numbers
// the reports carry. Pure functions: each query's failure arrives as an
// empty optional and becomes the documented default here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace env {

// The system's processor architecture number: 0 "x86", 5 "ARM", 6 "IA64",
// 9 "x64", 12 "ARM64", anything else "Unknown".
std::string ArchitectureText(int architecture);

// Installed memory in GiB: the installed KiB shifted right by 20; when that
// is missing or 0, the total physical bytes over 2^30 rounded up.
std::int64_t InstalledMemoryGiB(std::optional<std::uint64_t> installed_kib, std::uint64_t total_bytes);

// "<ISO 639 language>-<ISO 3166 country>", each part "DEFAULT_VALUE" when unknown.
std::string LocaleText(const std::optional<std::string>& language, const std::optional<std::string>& country);
// The country upper-cased, "DEFAULT_VALUE" when unknown.
std::string RegionText(const std::optional<std::string>& country);

struct NtVersion {
  std::uint32_t major = 0, minor = 0, build = 0;  // build: the low 16 bits only
};
// "major.minor.build"; empty when the numbers are unknown.
std::string SystemVersionText(const std::optional<NtVersion>& v);
bool IsWindows11(const std::optional<NtVersion>& v);
bool IsWindows10OrLater(const std::optional<NtVersion>& v);
bool IsWindows7(const std::optional<NtVersion>& v);
// "Microsoft Windows 11 64位 23H2": version word, bitness by architecture,
// then DisplayVersion, or ReleaseId when that is empty.
std::string WindowsDescription(const std::optional<NtVersion>& v, int architecture, const std::string& display_version,
                               const std::string& release_id);

// The virtualization state on every Windows but 7: 1 under the Hyper-V root,
// -1 for a vendor without a known VT test, 1 when supported and enabled in
// firmware, else 0.
int VtState(int hyperv_root, int vt_support, bool firmware_enabled);

// "<available>GB（可用）/ <total>GB（总内存）" (available rounded down, total
// up); empty when the total is 0.
std::string MemoryDescription(std::uint64_t available_bytes, std::uint64_t total_bytes);
// "<MiB>MB", or "DEFAULT_VALUE" when the memory status cannot be read.
std::string MemoryAvailableText(const std::optional<std::uint64_t>& available_bytes);

// The user's performance setting: 0 高, 1 中, 2 低, 3 自定义, else empty.
std::string PerformanceModeText(const std::optional<std::uint64_t>& mode);

// The sum of the codes of the security products named (each pattern counted
// once, a name matching at most one pattern).
std::int64_t SecuritySoftwareSum(const std::vector<std::string>& display_names);

// Logical pixels per inch over 96 with two decimals ("1.25").
std::string DpiText(int logical_pixels_x);
// Screen diagonal in inches with one decimal; "-1" without a screen.
std::string ScreenInchText(const std::optional<std::pair<int, int>>& size_mm);

}  // namespace env

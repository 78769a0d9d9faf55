/*
 * Turns raw system answers into report texts and numbers without touching the system, so equal
 * input gives equal output and the rules can be tested with plain values. The functions are
 * independent, hold no changing state and can be called in any order. A missing answer arrives as
 * an empty optional and is replaced here, not at the caller.
 */
#include "env/env_rules.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/format.h"

namespace env {
namespace {
constexpr const char* kDefaultValue = "DEFAULT_VALUE";
}

std::string ArchitectureText(int architecture) {
  switch (architecture) {
    case 0: return "x86";
    case 5: return "ARM";
    case 6: return "IA64";
    case 9: return "x64";
    case 12: return "ARM64";
    default: return "Unknown";
  }
}

// The shift also drops amounts below one GiB: (1 << 20) - 1 KiB gives 0 and falls back to the
// total. There 1.5 GiB leaves a remainder and becomes 2, while exactly 8 GiB stays 8.
std::int64_t InstalledMemoryGiB(std::optional<std::uint64_t> installed_kib, std::uint64_t total_bytes) {
  if (installed_kib && (*installed_kib >> 20) != 0) return static_cast<std::int64_t>(*installed_kib >> 20);
  constexpr std::uint64_t kGiB = 1ull << 30;
  return static_cast<std::int64_t>(total_bytes / kGiB + (total_bytes % kGiB ? 1 : 0));
}

std::string LocaleText(const std::optional<std::string>& language, const std::optional<std::string>& country) {
  return (language ? *language : kDefaultValue) + std::string("-") + (country ? *country : kDefaultValue);
}

std::string RegionText(const std::optional<std::string>& country) {
  if (!country) return kDefaultValue;
  std::string upper = *country;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string SystemVersionText(const std::optional<NtVersion>& v) {
  if (!v) return "";
  // The mask drops the high bits a raw build number can carry: 0xF0004A61 becomes 0x4A61, which is
  // 19041. The comparisons below mask in the same way.
  return base::Format("{}.{}.{}", v->major, v->minor, v->build & 0xFFFF);
}

bool IsWindows11(const std::optional<NtVersion>& v) { return v && v->major == 10 && (v->build & 0xFFFF) > 21999; }
// Version 6.4 counts as 10 here, although WindowsDescription has no version word for it.
bool IsWindows10OrLater(const std::optional<NtVersion>& v) {
  return v && (v->major > 9 || (v->major == 6 && v->minor == 4));
}
bool IsWindows7(const std::optional<NtVersion>& v) { return v && v->major == 6 && v->minor == 1; }

std::string WindowsDescription(const std::optional<NtVersion>& v, int architecture, const std::string& display_version,
                               const std::string& release_id) {
  std::string text = "Microsoft Windows ";
  if (v && v->major == 10) {
    // The same boundary as in IsWindows11: 21999 is still "10", 22000 is "11".
    text += (v->build & 0xFFFF) < 22000 ? "10" : "11";
  } else if (v && v->major == 6) {
    if (v->minor == 3) text += "8.1";
    if (v->minor == 2) text += "8";
    if (v->minor == 1) text += "7";
  }
  if (architecture == 9) text += " 64位";
  if (architecture == 0) text += " 32位";
  return text + " " + (display_version.empty() ? release_id : display_version);
}

// The order matters: the Hyper-V root wins even over an unknown vendor, so (1, -1, false) is 1,
// while (0, -1, true) is -1.
int VtState(int hyperv_root, int vt_support, bool firmware_enabled) {
  if (hyperv_root == 1) return 1;
  if (vt_support == -1) return -1;
  return vt_support == 1 && firmware_enabled ? 1 : 0;
}

std::string MemoryDescription(std::uint64_t available_bytes, std::uint64_t total_bytes) {
  if (total_bytes == 0) return "";
  // Adding 2^30 - 1 before the shift rounds the total up, so 16 GiB less 4096 bytes still shows
  // 16.
  return base::Format("{}GB（可用）/ {}GB（总内存）", available_bytes >> 30, (total_bytes + (1ull << 30) - 1) >> 30);
}

std::string MemoryAvailableText(const std::optional<std::uint64_t>& available_bytes) {
  if (!available_bytes) return kDefaultValue;
  return base::Format("{}MB", *available_bytes >> 20);
}

std::string PerformanceModeText(const std::optional<std::uint64_t>& mode) {
  if (!mode) return "";
  switch (*mode) {
    case 0: return "高";
    case 1: return "中";
    case 2: return "低";
    case 3: return "自定义";
    default: return "";
  }
}

std::int64_t SecuritySoftwareSum(const std::vector<std::string>& display_names) {
  // Patterns in the order they are tried; the codes are powers of ten so the
  // sum shows which products were found.
  static const std::pair<const char*, std::int64_t> kProducts[] = {
      {"Velmora", 1}, {"金山", 100}, {"瑞星", 1000}, {"360", 10}, {"火绒", 10000}};
  std::int64_t sum = 0;
  // Keeps a second "360" entry from adding 10 again, which would make the sum read as 20.
  std::int64_t counted = 0;  // bit i: product i already added
  for (const std::string& name : display_names) {
    for (size_t i = 0; i < std::size(kProducts); ++i) {
      if (name.find(kProducts[i].first) == std::string::npos) continue;
      if (!(counted & (1 << i))) {
        sum += kProducts[i].second;
        counted |= 1 << i;
      }
      // Stops at the first matching pattern even when it was counted before, so "Velmora 360" adds
      // 1 and not 11.
      break;
    }
  }
  return sum;
}

std::string DpiText(int logical_pixels_x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", logical_pixels_x / 96.0);
  return text;
}

std::string ScreenInchText(const std::optional<std::pair<int, int>>& size_mm) {
  if (!size_mm) return "-1";
  const double w = size_mm->first, h = size_mm->second;
  char text[32];
  // Pythagoras in millimetres, then 25.4 mm to the inch.
  std::snprintf(text, sizeof text, "%.1f", std::sqrt(w * w + h * h) / 25.4);
  return text;
}

}  // namespace env

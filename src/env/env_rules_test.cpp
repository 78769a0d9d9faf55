/*
 * Checks the pure rules with tables of inputs and expected results, mostly at the boundaries where
 * a rule changes its answer. No fixture or fake is needed because the functions depend on their
 * arguments alone. Many checks stream the input or text, so a failure names its row.
 */
#include "env/env_rules.h"

#include <gtest/gtest.h>

namespace env {
namespace {

// Covers each known number and some unknown ones, including a negative value and 0xFFFF, which
// must all end in the default text.
TEST(EnvRules, ArchitectureNames) {
  const std::pair<int, const char*> cases[] = {{0, "x86"},   {5, "ARM"},      {6, "IA64"},     {9, "x64"},
                                               {12, "ARM64"}, {1, "Unknown"}, {-1, "Unknown"}, {0xFFFF, "Unknown"}};
  for (const auto& [number, text] : cases) EXPECT_EQ(ArchitectureText(number), text) << number;
}

// Each row names the branch it takes. In the fourth, the installed amount is one KiB short of a
// GiB and shifts to 0, so the total of 1.5 GiB is rounded up to 2.
TEST(EnvRules, InstalledMemoryPrefersTheInstalledAmount) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  struct Case {
    std::optional<std::uint64_t> installed_kib;
    std::uint64_t total;
    std::int64_t gib;
  } cases[] = {
      {16ull << 20, 15 * kGiB + 1, 16},        // installed wins over what the system reserves
      {std::nullopt, 15 * kGiB + 1, 16},       // query failed: the total rounded up
      {0, 8 * kGiB, 8},                        // installed 0: the total, exactly 8
      {(1ull << 20) - 1, 3 * kGiB / 2, 2},     // less than a GiB installed reads 0: fall back
      {std::nullopt, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(InstalledMemoryGiB(c.installed_kib, c.total), c.gib) << c.total;
}

// The parts fall back separately: a missing language must not hide a known country, nor the other
// way round.
TEST(EnvRules, LocaleAndRegionFallBackPerPart) {
  EXPECT_EQ(LocaleText("zh", "CN"), "zh-CN");
  EXPECT_EQ(LocaleText(std::nullopt, "US"), "DEFAULT_VALUE-US");
  EXPECT_EQ(LocaleText("en", std::nullopt), "en-DEFAULT_VALUE");
  EXPECT_EQ(RegionText("us"), "US");
  EXPECT_EQ(RegionText(std::nullopt), "DEFAULT_VALUE");
}

// Rows sit on both sides of 22000 and include a build with high bits set, which must read as
// 19041. Version 6.4 and unknown numbers have no version word, so two spaces remain in the
// description.
TEST(EnvRules, VersionTextAndTests) {
  struct Case {
    std::optional<NtVersion> v;
    std::string text;
    bool win11, win10, win7;
    std::string description;
  } cases[] = {
      {NtVersion{10, 0, 22000}, "10.0.22000", true, true, false, "Microsoft Windows 11 64位 23H2"},
      {NtVersion{10, 0, 21999}, "10.0.21999", false, true, false, "Microsoft Windows 10 64位 23H2"},
      {NtVersion{10, 0, 0xF0004A61}, "10.0.19041", false, true, false, "Microsoft Windows 10 64位 23H2"},
      {NtVersion{6, 4, 9841}, "6.4.9841", false, true, false, "Microsoft Windows  64位 23H2"},
      {NtVersion{6, 3, 9600}, "6.3.9600", false, false, false, "Microsoft Windows 8.1 64位 23H2"},
      {NtVersion{6, 1, 7601}, "6.1.7601", false, false, true, "Microsoft Windows 7 64位 23H2"},
      {std::nullopt, "", false, false, false, "Microsoft Windows  64位 23H2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemVersionText(c.v), c.text);
    EXPECT_EQ(IsWindows11(c.v), c.win11) << c.text;
    EXPECT_EQ(IsWindows10OrLater(c.v), c.win10) << c.text;
    EXPECT_EQ(IsWindows7(c.v), c.win7) << c.text;
    EXPECT_EQ(WindowsDescription(c.v, 9, "23H2", "2009"), c.description) << c.text;
  }
  // Bitness follows the architecture; ReleaseId stands in for an empty DisplayVersion.
  EXPECT_EQ(WindowsDescription(NtVersion{6, 1, 7601}, 0, "", "2009"), "Microsoft Windows 7 32位 2009");
  // Architecture 12 adds no bitness, and with both version texts empty the separating space is
  // left at the end.
  EXPECT_EQ(WindowsDescription(NtVersion{10, 0, 22621}, 12, "", ""), "Microsoft Windows 11 ");
}

// The first two rows show the Hyper-V root overriding missing support and an unknown vendor; the
// last two show that support and firmware are both needed for 1.
TEST(EnvRules, VtState) {
  struct Case {
    int hyperv_root, support;
    bool firmware;
    int state;
  } cases[] = {{1, 0, false, 1}, {1, -1, false, 1}, {0, -1, true, -1}, {0, 1, true, 1}, {0, 1, false, 0},
               {0, 0, true, 0}};
  for (const auto& c : cases) EXPECT_EQ(VtState(c.hyperv_root, c.support, c.firmware), c.state);
}

TEST(EnvRules, MemoryTexts) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  // 5.5 GiB available is cut to 5, since the available amount must not look larger than it is.
  EXPECT_EQ(MemoryDescription(kGiB * 11 / 2, 16 * kGiB), "5GB（可用）/ 16GB（总内存）");
  EXPECT_EQ(MemoryDescription(kGiB, 16 * kGiB - 4096), "1GB（可用）/ 16GB（总内存）");
  EXPECT_EQ(MemoryDescription(kGiB, 0), "");
  // 3 * 1024 + 1 is 3073; the 5 bytes left over are dropped.
  EXPECT_EQ(MemoryAvailableText(3 * kGiB + (1 << 20) + 5), "3073MB");
  EXPECT_EQ(MemoryAvailableText(std::nullopt), "DEFAULT_VALUE");
}

TEST(EnvRules, PerformanceMode) {
  const std::pair<std::optional<std::uint64_t>, const char*> cases[] = {
      {0, "高"}, {1, "中"}, {2, "低"}, {3, "自定义"}, {4, ""}, {std::nullopt, ""}};
  for (const auto& [mode, text] : cases) EXPECT_EQ(PerformanceModeText(mode), text);
}

TEST(EnvRules, SecuritySoftwareCountsEachProductOnce) {
  EXPECT_EQ(SecuritySoftwareSum({}), 0);
  // 10 for the first name plus 10000 for the second.
  EXPECT_EQ(SecuritySoftwareSum({"360安全卫士", "火绒安全软件"}), 10010);
  EXPECT_EQ(SecuritySoftwareSum({"360安全卫士", "360杀毒"}), 10);
  // 1 + 100 + 1000; the last name matches no pattern and adds nothing.
  EXPECT_EQ(SecuritySoftwareSum({"Velmora Antivirus", "金山毒霸", "瑞星杀毒", "Windows Defender"}), 1101);
  // A name matching two patterns counts for the first one only.
  EXPECT_EQ(SecuritySoftwareSum({"Velmora 360"}), 1);
  EXPECT_EQ(SecuritySoftwareSum({"velmora"}), 0);  // case-sensitive
}

// 96 is the unscaled value and gives "1.00". A zero reading is formatted like any other number and
// not replaced by a default.
TEST(EnvRules, ScreenTexts) {
  EXPECT_EQ(DpiText(96), "1.00");
  EXPECT_EQ(DpiText(120), "1.25");
  EXPECT_EQ(DpiText(0), "0.00");
  EXPECT_EQ(ScreenInchText(std::make_pair(338, 270)), "17.0");
  EXPECT_EQ(ScreenInchText(std::nullopt), "-1");
}

}  // namespace
}  // namespace env

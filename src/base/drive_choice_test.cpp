#include "base/drive_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

// The cases fill this by position, so the member order matters: {1, 900 * GiB, true, true} is a
// fixed USB drive on disk 1, with ntfs and writable left at true.
struct FakeDrive {
  std::uint32_t disk = 0;
  std::uint64_t free = 100 * GiB;
  bool fixed = true, usb = false, ntfs = true, writable = true;
};
// Also filled by position. An empty optional plays a failed query, so {nullopt, false, 7200}
// passes the seek and TRIM steps and is judged by its rotation rate.
struct FakeDisk {
  std::optional<bool> seek_penalty = true;  // a spinning disk unless said otherwise
  std::optional<bool> trim;
  std::optional<std::uint16_t> rotation;
};

class FakeProbe : public base::DriveProbe {
 public:
  std::map<wchar_t, FakeDrive> drives;
  std::map<std::uint32_t, FakeDisk> disks;
  std::vector<wchar_t> PresentLetters() override {
    std::vector<wchar_t> out;
    for (auto& [l, d] : drives) out.push_back(l);
    return out;
  }
  bool IsFixed(wchar_t l) override { return drives[l].fixed; }
  std::optional<std::uint32_t> DeviceNumber(wchar_t l) override { return drives[l].disk; }
  std::optional<bool> SeekPenalty(std::uint32_t d) override { return disks[d].seek_penalty; }
  std::optional<bool> TrimEnabled(std::uint32_t d) override { return disks[d].trim; }
  std::optional<std::uint16_t> RotationRate(std::uint32_t d) override { return disks[d].rotation; }
  bool IsUsbBus(wchar_t l) override { return drives[l].usb; }
  bool IsNtfsOrRefs(wchar_t l) override { return drives[l].ntfs; }
  bool IsWritable(wchar_t l) override { return drives[l].writable; }
  std::optional<std::uint64_t> FreeBytes(wchar_t l) override { return drives[l].free; }
  std::set<std::wstring> untrusted;  // roots with a user's folder on the way
  bool IsChainTrusted(const std::wstring& folder) override { return untrusted.count(folder) == 0; }
};

// The seek query alone decides for this disk; TRIM and rotation rate are not reached.
const FakeDisk kSsd{false, std::nullopt, std::nullopt};

TEST(ChooseDirectories, Machines) {
  struct Case {
    const char* name;
    std::map<wchar_t, FakeDrive> drives;
    std::map<std::uint32_t, FakeDisk> disks;
    std::wstring install_dir, data_dir;
    wchar_t preferred;
    std::vector<wchar_t> candidates;
    std::set<std::wstring> untrusted = {};
  };
  const Case cases[] = {
      {"only C, spinning", {{L'C', {}}}, {{0, {}}},
       L"C:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", 0, {}},
      {"SSD D with room attracts the install dir; data on the roomiest drive",
       {{L'C', {0, 300 * GiB}}, {L'D', {1, 50 * GiB}}}, {{0, {}}, {1, kSsd}},
       L"D:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", L'D', {L'D'}},
      {"SSD with 20 GiB free is not enough", {{L'C', {0, 300 * GiB}}, {L'D', {1, 20 * GiB + GiB / 2}}},
       {{0, {}}, {1, kSsd}}, L"C:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", 0, {L'D'}},
      {"NTFS USB disk is never chosen",
       {{L'C', {0, 30 * GiB}}, {L'E', {1, 900 * GiB, true, true}}}, {{0, {}}, {1, kSsd}},
       L"C:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", 0, {}},
      {"FAT32 drive is never chosen", {{L'C', {0, 30 * GiB}}, {L'F', {1, 900 * GiB, true, false, false}}},
       {{0, {}}, {1, kSsd}}, L"C:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", 0, {}},
      {"equal free space: the later letter holds the data",
       {{L'C', {0, 100 * GiB}}, {L'D', {0, 100 * GiB}}}, {{0, {}}},
       L"D:\\Program Files\\Corvell\\Zentrova", L"D:\\ZentrovaData", 0, {}},
      {"read-only drive holds no data", {{L'C', {0, 10 * GiB}}, {L'D', {1, 500 * GiB, true, false, true, false}}},
       {{0, {}}, {1, {}}}, L"C:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", 0, {}},
      {"trim or rotation rate 1 mark a solid-state disk when the seek query fails",
       {{L'C', {0, 10 * GiB}}, {L'D', {1, 60 * GiB}}, {L'E', {2, 90 * GiB}}},
       {{0, {std::nullopt, false, 7200}}, {1, {std::nullopt, true, std::nullopt}}, {2, {std::nullopt, std::nullopt, 1}}},
       L"E:\\Program Files\\Corvell\\Zentrova", L"E:\\ZentrovaData", L'E', {L'D', L'E'}},
      {"no usable drive at all falls back to C", {{L'A', {0, 1 * GiB, false}}}, {{0, {}}},
       L"C:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", 0, {}},
      {"a roomy SSD whose Program Files a standard user made is not chosen",
       {{L'C', {0, 300 * GiB}}, {L'D', {1, 50 * GiB}}}, {{0, {}}, {1, kSsd}},
       L"C:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", 0, {L'D'},
       {L"D:\\Program Files\\Corvell\\Zentrova"}},
      {"the roomiest drive with a user's folder on the way holds neither root",
       {{L'C', {0, 30 * GiB}}, {L'D', {1, 900 * GiB}}}, {{0, {}}, {1, {}}},
       L"C:\\Program Files\\Corvell\\Zentrova", L"C:\\ZentrovaData", 0, {},
       {L"D:\\Program Files\\Corvell\\Zentrova", L"D:\\ZentrovaData"}},
      {"only the install root's chain is a user's: data stays on the roomiest drive",
       {{L'C', {0, 30 * GiB}}, {L'D', {1, 900 * GiB}}}, {{0, {}}, {1, {}}},
       L"C:\\Program Files\\Corvell\\Zentrova", L"D:\\ZentrovaData", 0, {},
       {L"D:\\Program Files\\Corvell\\Zentrova"}},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    probe.drives = c.drives;
    probe.disks = c.disks;
    probe.untrusted = c.untrusted;
    const auto got = base::ChooseDirectories(probe);
    EXPECT_EQ(got.install_dir, c.install_dir) << c.name;
    EXPECT_EQ(got.data_dir, c.data_dir) << c.name;
    EXPECT_EQ(got.component_dir, c.data_dir + L"\\Component") << c.name;
    EXPECT_EQ(got.preferred_drive, c.preferred) << c.name;
    EXPECT_EQ(got.candidate_drives, c.candidates) << c.name;
  }
}

// The drive facts are asked once per run; free space each time.
TEST(CachedDriveProbe, AsksEachFactOnceButFreeSpaceEveryTime) {
  // Sits behind the cache, so it counts just the questions that get past it.
  struct Counting : FakeProbe {
    int writable_asked = 0, free_asked = 0;
    bool IsWritable(wchar_t l) override {
      ++writable_asked;
      return FakeProbe::IsWritable(l);
    }
    std::optional<std::uint64_t> FreeBytes(wchar_t l) override {
      ++free_asked;
      return FakeProbe::FreeBytes(l);
    }
  } inner;
  inner.drives[L'C'] = {0, 50 * GiB};
  inner.drives[L'D'] = {1, 80 * GiB};
  base::CachedDriveProbe cached(inner);
  ASSERT_EQ(base::LargestFreeDrive(cached)->letter, L'D');
  inner.drives[L'D'].free = 10 * GiB;  // D: filled up meanwhile
  inner.drives[L'C'].writable = false;  // not seen: the answer of the run is kept
  // D: now has 10 GiB against 50 on C:, and C: still passes because its first writable answer was
  // kept.
  const auto again = base::LargestFreeDrive(cached);
  EXPECT_EQ(again->letter, L'C');
  EXPECT_EQ(again->free_bytes, 50 * GiB);
  // Two drives asked once make 2, and two drives in two rounds make 4. The counts must be read
  // before ChooseDirectories below, which asks for free space again.
  EXPECT_EQ(inner.writable_asked, 2);
  EXPECT_EQ(inner.free_asked, 4);
  EXPECT_EQ(base::ChooseDirectories(cached).data_dir, L"C:\\ZentrovaData");
}

}  // namespace

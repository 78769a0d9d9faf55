#include "base/drive_choice.h"

#include <map>

#include "base/format.h"
#include "base/text.h"

namespace base {
namespace {
constexpr std::uint64_t kGiB = 1ull << 30;
// Compared in whole GiB after an integer division, so 21 GiB is the least that passes: 20.5 GiB
// counts as 20, which is not more than 20.
constexpr std::uint64_t kMinSolidStateFreeGiB = 20;  // more than this attracts the install directory
}  // namespace

bool IsSolidState(DriveProbe& probe, std::uint32_t disk) {
  // Either answer ends the search: a reported seek penalty gives false even when TRIM is enabled.
  // Only nullopt falls through.
  if (const auto seek = probe.SeekPenalty(disk)) return !*seek;
  // Disabled TRIM settles nothing, so false goes on to the rotation rate just as nullopt does.
  if (const auto trim = probe.TrimEnabled(disk); trim && *trim) return true;
  if (const auto rate = probe.RotationRate(disk)) return *rate == 1;
  return false;
}

DirectoryChoice ChooseDirectories(DriveProbe& probe) {
  DirectoryChoice choice;
  const std::vector<wchar_t> letters = probe.PresentLetters();

  // Fixed volumes grouped by the physical disk they live on.
  std::map<std::uint32_t, std::vector<wchar_t>> disks;
  for (wchar_t letter : letters) {
    if (!probe.IsFixed(letter)) continue;
    if (const auto number = probe.DeviceNumber(letter)) disks[*number].push_back(letter);
  }

  wchar_t solid_choice = 0;
  std::uint64_t solid_free_gib = 0;
  std::vector<wchar_t> candidates;
  for (const auto& [disk, disk_letters] : disks) {
    if (!IsSolidState(probe, disk)) continue;
    wchar_t best = 0;
    std::uint64_t best_gib = 0;
    for (wchar_t letter : disk_letters) {
      candidates.push_back(letter);
      const std::uint64_t gib = probe.FreeBytes(letter).value_or(0) / kGiB;
      if (!best || gib > best_gib) best = letter, best_gib = gib;
    }
    if (best && (!solid_choice || best_gib > solid_free_gib) && !probe.IsUsbBus(best) &&
        probe.IsNtfsOrRefs(best) && probe.IsChainTrusted(InstallDirOn(best))) {
      solid_choice = best;
      solid_free_gib = best_gib;
    }
  }
  for (wchar_t letter : candidates) {
    if (!probe.IsUsbBus(letter) && probe.IsNtfsOrRefs(letter)) choice.candidate_drives.push_back(letter);
  }

  // A drive where a folder on the way to a root is a user's is not chosen for
  // that root; when no drive passes, C: is named and making the folder fails.
  const std::optional<FreeDrive> roomiest =
      LargestFreeDrive(probe, [&probe](wchar_t l) { return probe.IsChainTrusted(DataDirOn(l)); });
  const wchar_t data_drive = roomiest ? roomiest->letter : L'C';

  wchar_t install_drive = data_drive;
  if (solid_choice && solid_free_gib > kMinSolidStateFreeGiB) {
    install_drive = solid_choice;
    choice.preferred_drive = solid_choice;
  } else if (!probe.IsChainTrusted(InstallDirOn(data_drive))) {
    const std::optional<FreeDrive> other =
        LargestFreeDrive(probe, [&probe](wchar_t l) { return probe.IsChainTrusted(InstallDirOn(l)); });
    install_drive = other ? other->letter : L'C';
  }
  choice.install_dir = InstallDirOn(install_drive);
  choice.data_dir = DataDirOn(data_drive);
  choice.component_dir = choice.data_dir + L"\\Component";
  return choice;
}

// Two threads that miss the same key may both ask; emplace keeps the entry stored first and both
// return it, so callers agree on one answer. A nullopt is stored like any other value, so a failed
// query is not repeated.
template <typename Key, typename Value, typename Ask>
Value CachedDriveProbe::Memo(std::map<Key, Value>& memo, Key key, Ask ask) {
  {
    std::lock_guard guard(lock_);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
  }
  Value value = ask();  // asked outside the lock: a slow query holds no other caller
  std::lock_guard guard(lock_);
  return memo.emplace(key, value).first->second;
}

std::vector<wchar_t> CachedDriveProbe::PresentLetters() {
  {
    std::lock_guard guard(lock_);
    if (letters_) return *letters_;
  }
  std::vector<wchar_t> letters = inner_.PresentLetters();
  std::lock_guard guard(lock_);
  // Another thread may have stored its list since the first check; that one stays and this one is
  // dropped.
  if (!letters_) letters_ = std::move(letters);
  return *letters_;
}
bool CachedDriveProbe::IsFixed(wchar_t l) { return Memo(fixed_, l, [&] { return inner_.IsFixed(l); }); }
std::optional<std::uint32_t> CachedDriveProbe::DeviceNumber(wchar_t l) {
  return Memo(device_, l, [&] { return inner_.DeviceNumber(l); });
}
std::optional<bool> CachedDriveProbe::SeekPenalty(std::uint32_t d) {
  return Memo(seek_, d, [&] { return inner_.SeekPenalty(d); });
}
std::optional<bool> CachedDriveProbe::TrimEnabled(std::uint32_t d) {
  return Memo(trim_, d, [&] { return inner_.TrimEnabled(d); });
}
std::optional<std::uint16_t> CachedDriveProbe::RotationRate(std::uint32_t d) {
  return Memo(rotation_, d, [&] { return inner_.RotationRate(d); });
}
bool CachedDriveProbe::IsUsbBus(wchar_t l) { return Memo(usb_, l, [&] { return inner_.IsUsbBus(l); }); }
bool CachedDriveProbe::IsNtfsOrRefs(wchar_t l) { return Memo(ntfs_, l, [&] { return inner_.IsNtfsOrRefs(l); }); }
bool CachedDriveProbe::IsWritable(wchar_t l) { return Memo(writable_, l, [&] { return inner_.IsWritable(l); }); }

std::wstring InstallDirOn(wchar_t letter) {
  return Utf8ToWide(Format("{}:\\Program Files\\{}\\{}", letter, "Corvell", "Zentrova"));
}

std::wstring DataDirOn(wchar_t letter) { return Utf8ToWide(Format("{}:\\{}", letter, "ZentrovaData")); }

std::optional<FreeDrive> LargestFreeDrive(DriveProbe& probe, const std::function<bool(wchar_t)>& also) {
  std::optional<FreeDrive> best;
  for (wchar_t letter : probe.PresentLetters()) {
    if (letter < L'C' || letter > L'Z' || !probe.IsFixed(letter) || !probe.IsNtfsOrRefs(letter) ||
        probe.IsUsbBus(letter) || !probe.IsWritable(letter)) {
      continue;
    }
    const auto free = probe.FreeBytes(letter);
    if (!free || (also && !also(letter))) continue;
    if (!best || *free >= best->free_bytes) best = FreeDrive{letter, *free};  // ties: later letter
  }
  return best;
}

std::vector<wchar_t> SolidStateLetters(DriveProbe& probe) {
  // Grouping first means each disk is judged once, however many volumes it holds.
  std::map<std::uint32_t, std::vector<wchar_t>> disks;
  for (wchar_t letter : probe.PresentLetters()) {
    if (!probe.IsFixed(letter)) continue;
    if (const auto number = probe.DeviceNumber(letter)) disks[*number].push_back(letter);
  }
  std::vector<wchar_t> letters;
  for (const auto& [disk, disk_letters] : disks) {
    if (IsSolidState(probe, disk)) letters.insert(letters.end(), disk_letters.begin(), disk_letters.end());
  }
  return letters;
}

}  // namespace base

// Choosing the drives of a new installation: the install directory goes to a
// roomy solid-state drive when there is one, the data directory to the fixed
// NTFS/ReFS drive with the most free space. The machine's facts come through
// DriveProbe: the Win32 queries in the Windows build, a table in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace base {

class DriveProbe {
 public:
  virtual ~DriveProbe() = default;
  // Letters of the drives present, 'A' to 'Z', in order.
  virtual std::vector<wchar_t> PresentLetters() = 0;
  virtual bool IsFixed(wchar_t letter) = 0;
  // The physical disk holding the volume; nullopt when the volume cannot be opened.
  virtual std::optional<std::uint32_t> DeviceNumber(wchar_t letter) = 0;
  // Per physical disk; nullopt when the query failed.
  virtual std::optional<bool> SeekPenalty(std::uint32_t disk) = 0;
  virtual std::optional<bool> TrimEnabled(std::uint32_t disk) = 0;
  // ATA IDENTIFY word 217: 1 = non-rotating, 0 = not reported, else rpm.
  virtual std::optional<std::uint16_t> RotationRate(std::uint32_t disk) = 0;
  virtual bool IsUsbBus(wchar_t letter) = 0;
  virtual bool IsNtfsOrRefs(wchar_t letter) = 0;
  virtual bool IsWritable(wchar_t letter) = 0;
  virtual std::optional<std::uint64_t> FreeBytes(wchar_t letter) = 0;
  // Whether the folders of `folder`'s path that exist below the drive root
  // are real folders made by administrators (see CheckFolderChain in
  // platform/folder_security_win.h): a drive where a standard user owns a
  // folder on the way to the product's root is not chosen for it.
  virtual bool IsChainTrusted(const std::wstring& folder) = 0;
};

// A probe that asks another once per letter (or disk) and keeps the answer
// for the process: whether a drive is fixed, on a USB bus, NTFS or ReFS,
// writable, and which disk it lies on do not change during a run, and the
// queries (a test file written on each drive) are slow. Free space and the
// folder chains (which a user can change at any time) are asked every time.
// Thread-safe.
class CachedDriveProbe : public DriveProbe {
 public:
  explicit CachedDriveProbe(DriveProbe& inner) : inner_(inner) {}
  std::vector<wchar_t> PresentLetters() override;
  bool IsFixed(wchar_t letter) override;
  std::optional<std::uint32_t> DeviceNumber(wchar_t letter) override;
  std::optional<bool> SeekPenalty(std::uint32_t disk) override;
  std::optional<bool> TrimEnabled(std::uint32_t disk) override;
  std::optional<std::uint16_t> RotationRate(std::uint32_t disk) override;
  bool IsUsbBus(wchar_t letter) override;
  bool IsNtfsOrRefs(wchar_t letter) override;
  bool IsWritable(wchar_t letter) override;
  std::optional<std::uint64_t> FreeBytes(wchar_t letter) override { return inner_.FreeBytes(letter); }
  bool IsChainTrusted(const std::wstring& folder) override { return inner_.IsChainTrusted(folder); }

 private:
  template <typename Key, typename Value, typename Ask>
  Value Memo(std::map<Key, Value>& memo, Key key, Ask ask);
  DriveProbe& inner_;
  std::mutex lock_;  // guards the maps
  std::optional<std::vector<wchar_t>> letters_;
  std::map<wchar_t, bool> fixed_, usb_, ntfs_, writable_;
  std::map<wchar_t, std::optional<std::uint32_t>> device_;
  std::map<std::uint32_t, std::optional<bool>> seek_, trim_;
  std::map<std::uint32_t, std::optional<std::uint16_t>> rotation_;
};

struct DirectoryChoice {
  wchar_t preferred_drive = 0;  // the solid-state install drive, 0 when none
  std::vector<wchar_t> candidate_drives;
  std::wstring install_dir;    // "<X>:\Program Files\Corvell\Zentrova"
  std::wstring data_dir;       // "<Y>:\ZentrovaData"
  std::wstring component_dir;  // data_dir + "\Component"
};

// The first answer that is known decides: no seek penalty, TRIM enabled, or
// a reported rotation rate of 1.
bool IsSolidState(DriveProbe& probe, std::uint32_t disk);

DirectoryChoice ChooseDirectories(DriveProbe& probe);

// Letters of the fixed volumes that lie on solid-state disks, by disk number
// (no file-system or bus filter).
std::vector<wchar_t> SolidStateLetters(DriveProbe& probe);

// The roomiest drive from C: to Z: that is fixed, NTFS or ReFS, not on a USB
// bus, writable and whose free space can be read (ties: the later letter),
// and for which `also` holds when given.
struct FreeDrive {
  wchar_t letter = 0;
  std::uint64_t free_bytes = 0;
};
std::optional<FreeDrive> LargestFreeDrive(DriveProbe& probe, const std::function<bool(wchar_t)>& also = {});

// The product's roots on a drive: "<X>:\Program Files\Corvell\Zentrova" and "<X>:\ZentrovaData".
std::wstring InstallDirOn(wchar_t letter);
std::wstring DataDirOn(wchar_t letter);

}  // namespace base

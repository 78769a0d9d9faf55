// Drive facts from the storage stack, and the DriveProbe that feeds them to
// the drive choice. Every query that fails answers "no" or "unknown": a
// device that cannot be opened is simply skipped. Thread-safe.
#pragma once

#include "base/drive_choice.h"

namespace platform {

// `letter` is one upper-case drive letter.
bool IsUsbBusDrive(wchar_t letter);
bool IsNtfsOrRefs(wchar_t letter);  // false for anything but 'A'..'Z'
bool IsDriveWritable(wchar_t letter);

class Win32DriveProbe : public base::DriveProbe {
 public:
  std::vector<wchar_t> PresentLetters() override;
  bool IsFixed(wchar_t letter) override;
  std::optional<std::uint32_t> DeviceNumber(wchar_t letter) override;
  std::optional<bool> SeekPenalty(std::uint32_t disk) override;
  std::optional<bool> TrimEnabled(std::uint32_t disk) override;
  std::optional<std::uint16_t> RotationRate(std::uint32_t disk) override;
  bool IsUsbBus(wchar_t letter) override { return IsUsbBusDrive(letter); }
  bool IsNtfsOrRefs(wchar_t letter) override { return platform::IsNtfsOrRefs(letter); }
  bool IsWritable(wchar_t letter) override { return IsDriveWritable(letter); }
  std::optional<std::uint64_t> FreeBytes(wchar_t letter) override;
  bool IsChainTrusted(const std::wstring& folder) override;
};

// The process's drive probe: the Win32 queries behind a CachedDriveProbe,
// shared by the drive choice at start-up and the environment report.
base::DriveProbe& MachineDriveProbe();

// The bytes this account may still write on the volume `path` lies on (the
// path need not exist yet), asked now, never cached; nullopt when unknown.
std::optional<std::uint64_t> FreeBytesOnVolumeOf(const std::wstring& path);

}  // namespace platform

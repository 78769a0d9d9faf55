/*
 * Asks Windows about drives and volumes, one self-contained query per call: a device handle is
 * opened, used and closed again before the answer returns. Queries by letter go to the volume or
 * its root folder, while those about the medium go to the physical disk. DeviceNumber joins the
 * two, turning a letter into the disk number that SeekPenalty, TrimEnabled and RotationRate take.
 * Win32DriveProbe holds no state of its own; MachineDriveProbe puts the shared CachedDriveProbe in
 * front of it, which FreeBytesOnVolumeOf bypasses.
 */
#include "platform/drives_win.h"

#include "base/scoped_handle_win.h"
#include "platform/folder_security_win.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {
namespace {

using Handle = base::ScopedHandle;

// Sharing both read and write is needed because a mounted volume is already open elsewhere. Access
// 0 is enough for queries that only ask for device facts.
HANDLE OpenDevice(const std::wstring& name, DWORD access) {
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::wstring Root(wchar_t letter) { return std::wstring(1, letter) + L":\\"; }
std::wstring PhysicalDrive(std::uint32_t disk) { return L"\\\\?\\PhysicalDrive" + std::to_wstring(disk); }

// For descriptors of fixed size only: an answer shorter than the structure counts as unknown, so
// zeroed fields are never taken for facts.
template <typename Descriptor>
std::optional<Descriptor> QueryProperty(HANDLE device, STORAGE_PROPERTY_ID id) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = id;
  query.QueryType = PropertyStandardQuery;
  Descriptor out{};
  DWORD bytes = 0;
  if (!DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &out, sizeof out, &bytes,
                       nullptr) ||
      bytes < sizeof out) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

// The name has no trailing backslash, which would name the root folder instead of the volume.
bool IsUsbBusDrive(wchar_t letter) {
  Handle volume(OpenDevice(L"\\\\?\\" + std::wstring(1, letter) + L":", GENERIC_READ));
  if (!volume.valid()) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // This descriptor varies in length, with device strings after the fixed part, so it gets a
  // larger buffer, and only the bytes up to the end of BusType must have arrived.
  alignas(STORAGE_DEVICE_DESCRIPTOR) BYTE buffer[552] = {};
  DWORD bytes = 0;
  if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer,
                       &bytes, nullptr) ||
      bytes < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE)) {
    return false;
  }
  return reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer)->BusType == BusTypeUsb;
}

bool IsNtfsOrRefs(wchar_t letter) {
  if (letter < L'A' || letter > L'Z') return false;
  wchar_t fs[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(Root(letter).c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) {
    return false;
  }
  return lstrcmpiW(fs, L"NTFS") == 0 || lstrcmpiW(fs, L"ReFS") == 0;
}

bool IsDriveWritable(wchar_t letter) {
  const std::wstring root = Root(letter);
  const DWORD attributes = GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
  const std::wstring probe = root + L"quillon_temp.txt";
  // Deleted through its own handle when it closes.
  const Handle file(CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file) return false;
  // 57 UTF-16 characters, 114 bytes: a write that needs real room on the volume.
  static const wchar_t kText[] = L"Zentrova installer drive write test; safe to delete it!!!";
  // The array counts the terminating null, 57 + 1 = 58 characters; the write leaves it out, 57 * 2
  // = 114 bytes.
  static_assert(sizeof kText == 58 * sizeof(wchar_t));
  DWORD written = 0;
  return WriteFile(file.get(), kText, 114, &written, nullptr) && written == 114;
}

std::vector<wchar_t> Win32DriveProbe::PresentLetters() {
  std::vector<wchar_t> letters;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A, so a mask of 0xC (bits 2 and 3) gives C and D.
    if (mask & (1u << i)) letters.push_back(static_cast<wchar_t>(L'A' + i));
  }
  return letters;
}

bool Win32DriveProbe::IsFixed(wchar_t letter) { return GetDriveTypeW(Root(letter).c_str()) == DRIVE_FIXED; }

std::optional<std::uint32_t> Win32DriveProbe::DeviceNumber(wchar_t letter) {
  Handle volume(OpenDevice(L"\\\\.\\" + std::wstring(1, letter) + L":", 0));
  if (!volume.valid()) return std::nullopt;
  STORAGE_DEVICE_NUMBER number{};
  DWORD bytes = 0;
  if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &bytes,
                       nullptr)) {
    return std::nullopt;
  }
  return number.DeviceNumber;
}

std::optional<bool> Win32DriveProbe::SeekPenalty(std::uint32_t disk) {
  Handle device(OpenDevice(PhysicalDrive(disk), 0));
  if (!device.valid()) return std::nullopt;
  const auto d = QueryProperty<DEVICE_SEEK_PENALTY_DESCRIPTOR>(device.get(), StorageDeviceSeekPenaltyProperty);
  if (!d) return std::nullopt;
  return d->IncursSeekPenalty != FALSE;
}

std::optional<bool> Win32DriveProbe::TrimEnabled(std::uint32_t disk) {
  Handle device(OpenDevice(PhysicalDrive(disk), 0));
  if (!device.valid()) return std::nullopt;
  const auto d = QueryProperty<DEVICE_TRIM_DESCRIPTOR>(device.get(), StorageDeviceTrimProperty);
  if (!d) return std::nullopt;
  return d->TrimEnabled != FALSE;
}

// ATA pass-through requires a handle with read and write access, so an account without those
// rights gets nullopt here even where the other disk queries answer.
std::optional<std::uint16_t> Win32DriveProbe::RotationRate(std::uint32_t disk) {
  Handle device(OpenDevice(PhysicalDrive(disk), GENERIC_READ | GENERIC_WRITE));
  if (!device.valid()) return std::nullopt;
  // One buffer serves as input and output: the drive's 512 bytes land right behind the header, at
  // DataBufferOffset.
  struct {
    ATA_PASS_THROUGH_EX header;
    WORD identify[256];
  } request{};
  request.header.Length = sizeof request.header;
  request.header.AtaFlags = ATA_FLAGS_DATA_IN;
  request.header.DataTransferLength = sizeof request.identify;
  request.header.TimeOutValue = 3;
  request.header.DataBufferOffset = offsetof(decltype(request), identify);
  request.header.CurrentTaskFile[6] = 0xEC;  // IDENTIFY DEVICE
  DWORD bytes = 0;
  if (!DeviceIoControl(device.get(), IOCTL_ATA_PASS_THROUGH, &request, sizeof request, &request, sizeof request,
                       &bytes, nullptr)) {
    return std::nullopt;
  }
  // 1 means a non-rotating medium and 0 that no rate is reported; a disk gives its revolutions per
  // minute, such as 7200.
  return request.identify[217];  // nominal media rotation rate
}

std::optional<std::uint64_t> Win32DriveProbe::FreeBytes(wchar_t letter) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(Root(letter).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

std::optional<std::uint64_t> FreeBytesOnVolumeOf(const std::wstring& path) {
  // Room for an added backslash and the terminating null: "D:" has 2 characters, "D:\" with its
  // null takes 4.
  std::vector<wchar_t> volume(path.size() + 2);
  if (!GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return std::nullopt;
  ULARGE_INTEGER available{};
  // Asked of the volume's root, since the path itself may not exist; a volume mounted in a folder
  // is measured instead of the drive holding that folder.
  if (!GetDiskFreeSpaceExW(volume.data(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

base::DriveProbe& MachineDriveProbe() {
  static auto* probe = new base::CachedDriveProbe(*new Win32DriveProbe);  // kept: detached probes use it
  return *probe;
}

// CheckFolderChain stops without error at the first missing folder, so a path still to be created
// passes when its existing part does.
bool Win32DriveProbe::IsChainTrusted(const std::wstring& folder) { return CheckFolderChain(folder) == 0; }

}  // namespace platform

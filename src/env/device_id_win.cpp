#include "env/device_id_win.h"

#include <windows.h>
#include <iphlpapi.h>
#include <nb30.h>
#include <ntddscsi.h>
#include <objbase.h>
#include <winioctl.h>

#include <cpuid.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/scoped_handle_win.h"
#include "base/text.h"
#include "platform/checked_write_win.h"
#include "platform/system_folders_win.h"

// The identifier blocks: one per generator, in sections that Windows shares
// between every process started from this file (read, write, shared).
__attribute__((section(".zvid1"), shared)) volatile std::uint8_t g_telemetry_block[32] = {0};
// A block of its own, so a caller of one identifier does not wait on the other's computation. The
// zero initial value is also the state for not computed.
__attribute__((section(".zvid2"), shared)) volatile std::uint8_t g_zntv_block[32] = {0};

namespace env {
namespace {

// The miniport's IDENTIFY control (the DDK's scsi.h, which user-mode headers lack).
constexpr ULONG kScsiMiniportIdentify = (0x0000001b << 16) + 0x0501;

std::wstring RoamingFolder() { return platform::QuerySystemFolders().app_data; }

// The adapter's class: 0 a PCI card, 1 wireless, 2 other wired, 3 unknown.
int AdapterClass(const char* adapter_name) {
  const std::wstring key = L"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                           base::Utf8ToWide(adapter_name) + L"\\Connection";
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) return 3;
  DWORD type = 0, media = 0, size = sizeof media;
  int result = 3;
  if (RegQueryValueExW(hkey, L"MediaSubType", nullptr, &type, reinterpret_cast<BYTE*>(&media), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD) {
    wchar_t pnp[256] = {};
    // Two bytes are held back: of 512, 510 may be filled, so the zeroed array still ends in a NUL
    // if the registry value lacks one.
    DWORD pnp_size = sizeof pnp - sizeof(wchar_t);
    const bool pci = RegQueryValueExW(hkey, L"PnpInstanceID", nullptr, &type, reinterpret_cast<BYTE*>(pnp),
                                      &pnp_size) == ERROR_SUCCESS &&
                     type == REG_SZ && std::wcsncmp(pnp, L"PCI", 3) == 0;
    // A wired card on PCI gives 0, a wired one elsewhere, such as USB, gives 2; media 2 is
    // wireless and gives 1. Other media keep 3. SelectAdapterMac prefers the lower class.
    if (media == 1) result = pci ? 0 : 2;
    else if (media == 2) result = 1;
  }
  RegCloseKey(hkey);
  return result;
}

// Asks NetBIOS for its adapter numbers and takes the address of the first that answers, going from
// the last number to the first; `mac` is written only on success.
bool NetbiosMac(std::array<std::uint8_t, 6>& mac) {
  HMODULE netapi = LoadLibraryExW(L"netapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!netapi) return false;
  using NetbiosFn = UCHAR(APIENTRY*)(PNCB);
  auto netbios = reinterpret_cast<NetbiosFn>(reinterpret_cast<void*>(GetProcAddress(netapi, "Netbios")));
  bool found = false;
  if (netbios) {
    LANA_ENUM lanas{};
    NCB ncb{};
    ncb.ncb_command = NCBENUM;
    ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
    ncb.ncb_length = sizeof lanas;
    if (netbios(&ncb) == NRC_GOODRET) {
      for (int i = lanas.length - 1; i >= 0 && !found; --i) {
        // NetBIOS wants an adapter number reset before other commands use it, so this must come
        // before the status call.
        NCB reset{};
        reset.ncb_command = NCBRESET;
        reset.ncb_lana_num = lanas.lana[i];
        netbios(&reset);
        struct {
          ADAPTER_STATUS status;
          NAME_BUFFER names[30];
        } answer{};
        NCB status{};
        status.ncb_command = NCBASTAT;
        status.ncb_lana_num = lanas.lana[i];
        // NetBIOS names are 16 bytes padded with spaces; a name of * asks the local adapter about
        // itself.
        std::memset(status.ncb_callname, ' ', NCBNAMSZ);
        status.ncb_callname[0] = '*';
        status.ncb_buffer = reinterpret_cast<PUCHAR>(&answer);
        status.ncb_length = sizeof answer;
        if (netbios(&status) == NRC_GOODRET) {
          std::memcpy(mac.data(), answer.status.adapter_address, 6);
          found = true;
        }
      }
    }
  }
  FreeLibrary(netapi);
  return found;
}

bool SelectAdapterMac(std::array<std::uint8_t, 6>& mac) {
  mac.fill(0);
  HMODULE iphlpapi = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (iphlpapi) {
    using GetAdaptersInfoFn = ULONG(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
    auto get = reinterpret_cast<GetAdaptersInfoFn>(reinterpret_cast<void*>(GetProcAddress(iphlpapi, "GetAdaptersInfo")));
    alignas(IP_ADAPTER_INFO) unsigned char buffer[11264];
    ULONG size = sizeof buffer;
    if (get && get(reinterpret_cast<PIP_ADAPTER_INFO>(buffer), &size) == ERROR_SUCCESS) {
      std::vector<AdapterCandidate> candidates;
      std::vector<const IP_ADAPTER_INFO*> listed;
      for (auto* a = reinterpret_cast<PIP_ADAPTER_INFO>(buffer); a; a = a->Next) {
        candidates.push_back({a->Type, AdapterClass(a->AdapterName)});
        listed.push_back(a);
      }
      if (!listed.empty()) std::memcpy(mac.data(), listed[ChooseAdapter(candidates)]->Address, 6);
    }
    FreeLibrary(iphlpapi);
  }
  auto zero = [&] { return std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; }); };
  if (zero()) NetbiosMac(mac);
  return !zero();
}

// Words hold two characters each, high byte first: 0x534E gives S then N. The range is inclusive,
// so words 10 to 19 give 20 characters. Blank text gives an empty string.
std::string IdentifyText(const WORD* words, int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    out += static_cast<char>(words[i] >> 8);
    out += static_cast<char>(words[i] & 0xFF);
  }
  const auto begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  out = out.substr(begin, out.find_last_not_of(' ') - begin + 1);
  out.erase(std::find(out.begin(), out.end(), '\0'), out.end());
  return out;
}

// The order follows the fields of DiskIdentity (serial, model, revision), not the word numbers,
// where revision comes before model.
DiskIdentity FromIdentify(const WORD* words) {
  return DiskIdentity{IdentifyText(words, 10, 19), IdentifyText(words, 27, 46), IdentifyText(words, 23, 26)};
}

// A revision alone can be shared by many disks and tells none apart.
bool Usable(const DiskIdentity& d) { return !d.serial.empty() || !d.model.empty(); }

// Methods 1 and 4: SMART version, then ATA IDENTIFY through SMART receive.
std::optional<DiskIdentity> SmartIdentify(DWORD share) {
  for (int drive = 0; drive < 16; ++drive) {
    const std::wstring name = L"\\\\.\\PhysicalDrive" + std::to_wstring(drive);
    const base::ScopedHandle h(
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) continue;
    GETVERSIONINPARAMS version{};
    DWORD got = 0;
    std::optional<DiskIdentity> result;
    if (DeviceIoControl(h.get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &got, nullptr)) {
      SENDCMDINPARAMS in{};
      in.irDriveRegs.bCommandReg = (version.bIDEDeviceMap >> drive & 0x10) ? 0xA1 : 0xEC;
      in.irDriveRegs.bDriveHeadReg = (drive & 1) ? 0xB0 : 0xA0;
      in.irDriveRegs.bSectorCountReg = 1;
      in.irDriveRegs.bSectorNumberReg = 1;
      in.bDriveNumber = static_cast<BYTE>(drive);
      in.cBufferSize = IDENTIFY_BUFFER_SIZE;
      std::vector<BYTE> out(sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE);
      if (DeviceIoControl(h.get(), SMART_RCV_DRIVE_DATA, &in, sizeof in, out.data(), static_cast<DWORD>(out.size()),
                          &got, nullptr)) {
        const auto* words = reinterpret_cast<const WORD*>(reinterpret_cast<SENDCMDOUTPARAMS*>(out.data())->bBuffer);
        DiskIdentity d = FromIdentify(words);
        if (Usable(d)) result = d;
      }
    }
    if (result) return result;
  }
  return std::nullopt;
}

// Method 2: ATA IDENTIFY through the SCSI miniport on a SCSI port.
std::optional<DiskIdentity> ScsiIdentify() {
  for (int port = 0; port < 16; ++port) {
    const std::wstring name = L"\\\\.\\Scsi" + std::to_wstring(port) + L":";
    const base::ScopedHandle h(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) continue;
    std::optional<DiskIdentity> result;
    for (int drive = 0; drive < 2 && !result; ++drive) {
      std::vector<BYTE> buffer(sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE);
      auto* srb = reinterpret_cast<SRB_IO_CONTROL*>(buffer.data());
      srb->HeaderLength = sizeof(SRB_IO_CONTROL);
      srb->Timeout = 10000;
      srb->Length = static_cast<ULONG>(buffer.size() - sizeof(SRB_IO_CONTROL));
      srb->ControlCode = kScsiMiniportIdentify;
      std::memcpy(srb->Signature, "SCSIDISK", 8);
      auto* in = reinterpret_cast<SENDCMDINPARAMS*>(buffer.data() + sizeof(SRB_IO_CONTROL));
      in->irDriveRegs.bCommandReg = 0xEC;
      in->bDriveNumber = static_cast<BYTE>(drive);
      DWORD got = 0;
      if (DeviceIoControl(h.get(), IOCTL_SCSI_MINIPORT, buffer.data(), static_cast<DWORD>(buffer.size()),
                          buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        const auto* out = reinterpret_cast<SENDCMDOUTPARAMS*>(buffer.data() + sizeof(SRB_IO_CONTROL));
        DiskIdentity d = FromIdentify(reinterpret_cast<const WORD*>(out->bBuffer));
        if (Usable(d)) result = d;
      }
    }
    if (result) return result;
  }
  return std::nullopt;
}

// Offset 0 means the device gave no such text. The length is capped at the end of the buffer, so
// text without a NUL stops there: with 100 bytes and offset 90, at most 10 characters are read.
std::string DescriptorText(const std::vector<BYTE>& buffer, DWORD offset) {
  if (offset == 0 || offset >= buffer.size()) return "";
  const char* text = reinterpret_cast<const char*>(buffer.data() + offset);
  const std::size_t limit = buffer.size() - offset;
  std::string out(text, strnlen(text, limit));
  const auto begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return out.substr(begin, out.find_last_not_of(' ') - begin + 1);
}

// Method 3: the storage device property query (no access rights needed).
std::optional<DiskIdentity> StorageQuery() {
  for (int drive = 0; drive < 16; ++drive) {
    const std::wstring name = L"\\\\.\\PhysicalDrive" + std::to_wstring(drive);
    const base::ScopedHandle h(
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) continue;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<BYTE> buffer(4096);
    DWORD got = 0;
    std::optional<DiskIdentity> result;
    if (DeviceIoControl(h.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                        static_cast<DWORD>(buffer.size()), &got, nullptr) &&
        got >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
      buffer.resize(got);
      const auto* d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
      DiskIdentity identity{DescriptorText(buffer, d->SerialNumberOffset), DescriptorText(buffer, d->ProductIdOffset),
                            DescriptorText(buffer, d->ProductRevisionOffset)};
      if (Usable(identity)) result = identity;
    }
    if (result) return result;
  }
  return std::nullopt;
}

// The first method with a usable answer wins. The last repeats the first with wider sharing, for
// drives whose open fails because another handle already has write access.
std::optional<DiskIdentity> ReadDiskIdentity() {
  if (auto d = SmartIdentify(FILE_SHARE_READ)) return d;
  if (auto d = ScsiIdentify()) return d;
  if (auto d = StorageQuery()) return d;
  return SmartIdentify(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

std::string ProcessorBrand() {
  unsigned regs[12] = {};
  unsigned top = __get_cpuid_max(0x80000000, nullptr);
  // Leaves 0x80000002 to 0x80000004 are all needed; a processor without them counts as having no
  // brand.
  if (top < 0x80000004) return "";
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    // Each leaf yields 16 bytes in the order eax, ebx, ecx, edx: the last pass fills regs[8] to
    // regs[11].
    __get_cpuid(0x80000002 + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
  }
  char brand[49] = {};
  std::memcpy(brand, regs, 48);
  return std::string(brand);  // up to its first NUL
}

std::optional<DeviceId> NewRandomId() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return std::nullopt;
  DeviceId id{};
  std::memcpy(id.data(), &guid, id.size());
  return id;
}

GeneratorPlatform Generator(const wchar_t* profile_folder, const wchar_t* machine_folder, const wchar_t* user_folder) {
  const base::fs::path roaming = RoamingFolder();
  const base::fs::path common = platform::ProgramDataFolder();
  GeneratorPlatform p;
  p.profile_file = roaming / L"Corvell" / profile_folder / L"GlobalMgr.db";
  p.machine_fallback = common / L"Corvell" / machine_folder / L"Global.db";
  p.user_fallback = roaming / L"Corvell" / user_folder / L"Global.db";
  p.collect = CollectHardwareFacts;
  p.new_random_id = NewRandomId;
  p.read_file = [](const base::fs::path& file, std::size_t cap) {
    return platform::ReadFileWhereNamed(file.wstring(), cap);
  };
  p.write_file = [](const base::fs::path& file, std::string_view bytes) {
    return platform::WriteFileWhereNamed(file.wstring(), bytes) == 0;
  };
  p.remove_file = [](const base::fs::path& file) { return platform::DeleteFileWhereNamed(file.wstring()); };
  return p;
}

}  // namespace

HardwareFacts CollectHardwareFacts() {
  HardwareFacts facts;
  std::array<std::uint8_t, 6> mac{};
  if (SelectAdapterMac(mac)) facts.adapter = mac;
  facts.disk = ReadDiskIdentity();  // every supported Windows is of the NT family
  facts.processor_brand = ProcessorBrand();
  return facts;
}

// The callback runs only in a caller that computes; when the block is already ready, folders and
// hardware are left alone.
DeviceId TelemetryDeviceIdBytes() {
  return GetIdentifierBytes(g_telemetry_block, [](DeviceId& id) {
    GenerateDeviceId(Generator(L"vexlor", L"vexlor", L"vexlor"), id);
  });
}

std::string ZntvGuid() {
  return FormatId(GetIdentifierBytes(g_zntv_block, [](DeviceId& id) {
    GenerateDeviceId(Generator(L"DeskUpdate", L"Desktop", L"DeskUpdate"), id);
  }));
}

// A plain read that starts no computation, so a process can look before its first request.
int TelemetryBlockState() { return g_telemetry_block[0]; }

}  // namespace env

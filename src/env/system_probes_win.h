// The machine probes that need Windows: the NT version numbers, WMI queries,
// the security products Security Center knows, the display adapters of the
// device-setup interface, a command's captured output, per-process CPU
// usage and private memory, the storage bus of a volume, and the two
// background probes that store their answers as product registry values.
// Every failure gives the documented default; nothing throws. Thread-safe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/product_paths.h"
#include "env/env_rules.h"

namespace env {

// ntdll's RtlGetNtVersionNumbers (the build's low 16 bits); nullopt without it.
std::optional<NtVersion> NtVersionNumbers();
bool IsWindows11();
bool IsWindows10OrLater();
bool IsWindows7();
int NativeArchitecture();  // PROCESSOR_ARCHITECTURE_*
std::string GetWindowsDescription();

// The first object's property of a WQL query in ROOT\CIMV2, when it is text.
std::optional<std::string> QueryWmiText(const std::wstring& query, const std::wstring& property);
// Display names of ROOT\SecurityCenter2's AntiVirusProduct objects.
std::vector<std::string> ListAntivirusProducts();
// "description(driver date)" per present display adapter, joined by "\n".
std::string DescribeDisplayAdapters();
// The display adapters' names as the display devices list them, each once,
// sorted.
std::vector<std::string> DisplayAdapterNames();

// Per cent of the machine's CPU time the process used since the last sample
// (samples at least 250 ms apart; the first call waits about 0.5 s); -1
// for process 0 or one that cannot be opened.
int GetProcessCpuUsage(DWORD process_id);
// Committed private (and writable image) memory of the process in KiB.
std::uint64_t GetProcessPrivateMemoryKb(HANDLE process);
// The same for a process by id; 0 when it cannot be opened.
std::uint64_t GetProcessPrivateMemoryKb(std::uint32_t process_id);
// Per cent of the whole machine's CPU time in use since the previous call
// (since boot on the first); 0 when the times cannot be read.
int SystemCpuUsage();

// The storage bus type of a volume (STORAGE_BUS_TYPE); 0 when unknown.
std::uint32_t VolumeBusType(wchar_t letter);

// The user's performance setting text (HKCU settings, "PerformanceMode").
std::string GetPerformanceModeText(const base::ProductPaths& paths);

// The environment description the diagnosis package writes: (item, value)
// pairs in their fixed order (operating system, processor, board, memory,
// display adapters, OpenGL version, product version and folder, performance
// setting). `opengl_version` is the graphics detector's.
std::vector<std::pair<std::wstring, std::wstring>> GetEnvDescription(const base::ProductPaths& paths,
                                                                     const std::string& opengl_version);

// "VDIImageDiscType": 1 when the image folder is on a solid-state disk.
void ProbeImageDiscType(const base::ProductPaths& paths);
// "SecuritySoftwareType": the sum of the found products' codes.
void ProbeSecuritySoftware(const base::ProductPaths& paths);

}  // namespace env

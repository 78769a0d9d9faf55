// Reading resources packed into an executable and writing them to disk (the
// 7-Zip library goes out as 7za.dll, the skin archive is handed to the window
// kit from memory). Thread-safe: no state of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The bytes of resource `id` of type `type` in `module` (nullptr: this
// executable). The view stays valid while the module is loaded.
std::optional<std::string_view> ResourceBytes(HMODULE module, int id, const wchar_t* type);

// Writes `bytes` to `path`, replacing an existing file (others may read it
// meanwhile): 0, or the Windows error code of the failing call.
std::uint32_t WriteBytesToFile(const std::wstring& path, std::string_view bytes);

// Writes the resource to `path`, replacing an existing file. False when the
// resource is missing or the file cannot be written completely; a partly
// written file is removed.
bool WriteResourceToFile(HMODULE module, int id, const wchar_t* type, const std::wstring& path);

}  // namespace platform

// Thin Win32 registry access: typed reads and writes of one value under a
// root key, in an explicit view (64-bit or 32-bit). Readers return nullopt
// when the key or value is missing or when the value has another type, so
// callers apply their own defaults. Thread-safe: every call opens and closes
// its own key handle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class RegistryView { k64, k32 };

bool RegWriteString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                    const std::wstring& value, RegistryView view = RegistryView::k64);
std::optional<std::wstring> RegReadString(HKEY root, const std::wstring& subkey,
                                          const std::wstring& name,
                                          RegistryView view = RegistryView::k64);

bool RegWriteQword(HKEY root, const std::wstring& subkey, const std::wstring& name,
                   std::uint64_t value, RegistryView view = RegistryView::k64);
std::optional<std::uint64_t> RegReadQword(HKEY root, const std::wstring& subkey,
                                          const std::wstring& name,
                                          RegistryView view = RegistryView::k64);

bool RegWriteDword(HKEY root, const std::wstring& subkey, const std::wstring& name,
                   std::uint32_t value, RegistryView view = RegistryView::k64);
std::optional<std::uint32_t> RegReadDword(HKEY root, const std::wstring& subkey,
                                          const std::wstring& name,
                                          RegistryView view = RegistryView::k64);

bool RegDeleteValue(HKEY root, const std::wstring& subkey, const std::wstring& name,
                    RegistryView view = RegistryView::k64);
// Removes the key and everything below it; true when it is gone afterwards.
bool RegDeleteKeyTree(HKEY root, const std::wstring& subkey, RegistryView view = RegistryView::k64);

}  // namespace platform

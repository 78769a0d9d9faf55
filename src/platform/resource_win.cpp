#include "platform/resource_win.h"

#include "base/scoped_handle_win.h"

namespace platform {

std::optional<std::string_view> ResourceBytes(HMODULE module, int id, const wchar_t* type) {
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (!info) return std::nullopt;
  const DWORD size = SizeofResource(module, info);
  HGLOBAL handle = LoadResource(module, info);
  if (!handle) return std::nullopt;
  const void* data = LockResource(handle);
  if (!data) return std::nullopt;
  return std::string_view(static_cast<const char*>(data), size);
}

std::uint32_t WriteBytesToFile(const std::wstring& path, std::string_view bytes) {
  const base::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  DWORD written = 0;
  const BOOL ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const DWORD error = !ok ? GetLastError() : written != bytes.size() ? ERROR_WRITE_FAULT : 0;
  if (error != 0) {
    // Half a file is never left: deleted through the handle that wrote it.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
  }
  return error;
}

bool WriteResourceToFile(HMODULE module, int id, const wchar_t* type, const std::wstring& path) {
  const auto bytes = ResourceBytes(module, id, type);
  if (!bytes) return false;
  return WriteBytesToFile(path, *bytes) == 0;
}

}  // namespace platform

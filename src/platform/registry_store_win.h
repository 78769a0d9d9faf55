// The real registry behind base::RegistryStore.
#pragma once

#include "base/registry_store.h"

namespace platform {

// Has no data members, so instances are interchangeable and each call stands alone. Readers give
// nullopt for a missing key, a missing value or a value of another type alike; a caller can't tell
// these apart.
class Win32RegistryStore : public base::RegistryStore {
 public:
  std::optional<std::wstring> ReadString(base::Hive, const std::wstring& key, const std::wstring& name,
                                         base::RegView view) override;
  // A value stored as a DWORD is not widened: it reads as nullopt here and needs ReadDword.
  std::optional<std::uint64_t> ReadQword(base::Hive, const std::wstring& key, const std::wstring& name,
                                         base::RegView view) override;
  std::optional<std::uint32_t> ReadDword(base::Hive, const std::wstring& key, const std::wstring& name,
                                         base::RegView view) override;
  bool WriteString(base::Hive, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                   base::RegView view) override;
  bool WriteQword(base::Hive, const std::wstring& key, const std::wstring& name, std::uint64_t value,
                  base::RegView view) override;
};

}  // namespace platform

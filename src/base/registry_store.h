// The registry as the product's logic sees it: typed values under a hive, a
// key path and a view. The Windows build reaches the real registry
// (platform/registry_store_win), host tests an in-memory map.
// Readers give nullopt when the value is missing or of another type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace base {

enum class Hive { kLocalMachine, kCurrentUser };
enum class RegView { k64, k32 };

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  // String values; expandable strings are read as they are stored.
  virtual std::optional<std::wstring> ReadString(Hive, const std::wstring& key, const std::wstring& name,
                                                 RegView view) = 0;
  virtual std::optional<std::uint64_t> ReadQword(Hive, const std::wstring& key, const std::wstring& name,
                                                 RegView view) = 0;
  virtual std::optional<std::uint32_t> ReadDword(Hive, const std::wstring& key, const std::wstring& name,
                                                 RegView view) = 0;
  // Writers create the key when it is missing.
  virtual bool WriteString(Hive, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                           RegView view) = 0;
  virtual bool WriteQword(Hive, const std::wstring& key, const std::wstring& name, std::uint64_t value,
                          RegView view) = 0;
};

}  // namespace base

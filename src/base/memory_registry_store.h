// An in-memory RegistryStore for tests of the logic above the registry.
// Values keep their type, so type mismatches read as missing, as they do in
// the real registry readers. Writes can be made to fail by key.
#pragma once

#include <map>
#include <set>
#include <tuple>
#include <variant>

#include "base/registry_store.h"

namespace base {

class MemoryRegistryStore : public RegistryStore {
 public:
  using Value = std::variant<std::wstring, std::uint64_t, std::uint32_t>;
  using Where = std::tuple<Hive, RegView, std::wstring, std::wstring>;

  std::optional<std::wstring> ReadString(Hive h, const std::wstring& k, const std::wstring& n, RegView v) override {
    return Get<std::wstring>(h, k, n, v);
  }
  std::optional<std::uint64_t> ReadQword(Hive h, const std::wstring& k, const std::wstring& n, RegView v) override {
    return Get<std::uint64_t>(h, k, n, v);
  }
  std::optional<std::uint32_t> ReadDword(Hive h, const std::wstring& k, const std::wstring& n, RegView v) override {
    return Get<std::uint32_t>(h, k, n, v);
  }
  bool WriteString(Hive h, const std::wstring& k, const std::wstring& n, const std::wstring& value,
                   RegView v) override {
    return Put(h, k, n, v, value);
  }
  bool WriteQword(Hive h, const std::wstring& k, const std::wstring& n, std::uint64_t value, RegView v) override {
    return Put(h, k, n, v, value);
  }

  void Set(Hive h, const std::wstring& k, const std::wstring& n, Value value, RegView v = RegView::k64) {
    values[{h, v, k, n}] = std::move(value);
  }
  std::map<Where, Value> values;
  std::set<std::wstring> failing_keys;  // writes under these keys fail

 private:
  template <typename T>
  std::optional<T> Get(Hive h, const std::wstring& k, const std::wstring& n, RegView v) const {
    auto it = values.find({h, v, k, n});
    if (it == values.end() || !std::holds_alternative<T>(it->second)) return std::nullopt;
    return std::get<T>(it->second);
  }
  bool Put(Hive h, const std::wstring& k, const std::wstring& n, RegView v, Value value) {
    if (failing_keys.count(k)) return false;
    values[{h, v, k, n}] = std::move(value);
    return true;
  }
};

}  // namespace base

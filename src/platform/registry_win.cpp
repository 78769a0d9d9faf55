/*
 * Reads, writes and deletes single registry values and whole key trees in a chosen 32-bit or
 * 64-bit view. The typed writers pass their bytes and type to WriteValue, which creates the key
 * when needed; the typed readers take raw bytes from ReadValue and check or trim them before
 * converting. Key closes the handle at the end of each call, so nothing is shared between calls.
 */
#include "platform/registry_win.h"

#include <vector>

namespace platform {
namespace {

// Must be part of the access mask at each open; without it the view would follow the bitness of
// the calling process.
REGSAM ViewFlag(RegistryView view) {
  return view == RegistryView::k64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// Owns an open key; closes it on every path.
class Key {
 public:
  Key() = default;
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // For one open call on an empty Key: a second open through it would overwrite the first handle
  // without closing it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool WriteValue(HKEY root, const std::wstring& subkey, const std::wstring& name, DWORD type,
                const void* data, DWORD size, RegistryView view) {
  Key key;
  // Opens the key or creates it along with missing parents, so writers need no prior setup. Only
  // the right to set values is requested.
  if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | ViewFlag(view), nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
         ERROR_SUCCESS;
}

// Reads a value of type `want` (or `also`); nullopt on absence or type mismatch.
std::optional<std::vector<BYTE>> ReadValue(HKEY root, const std::wstring& subkey,
                                           const std::wstring& name, DWORD want, RegistryView view,
                                           DWORD also = REG_NONE) {
  Key key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | ViewFlag(view), key.out()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The value may change size between the two calls: retry a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0, size = 0;
    // The first query, without a buffer, fetches type and size; a wrong type ends here before
    // anything is allocated.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != want && (also == REG_NONE || type != also))) {
      return std::nullopt;
    }
    std::vector<BYTE> data(size);
    const LONG rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size);
    // The value grew after its size was taken: start over with a new size. After four such rounds
    // the read gives up with nullopt.
    if (rc == ERROR_MORE_DATA) continue;
    // The type is checked again because the value may have been replaced between the two queries.
    if (rc != ERROR_SUCCESS || (type != want && (also == REG_NONE || type != also))) return std::nullopt;
    // `size` now holds the bytes actually read, fewer than allocated if the value shrank
    // meanwhile.
    data.resize(size);
    return data;
  }
  return std::nullopt;
}

}  // namespace

bool RegWriteString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                    const std::wstring& value, RegistryView view) {
  // The size is in bytes and includes the terminator: "5" takes (1 + 1) * 2 = 4 bytes, an empty
  // string 2.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return WriteValue(root, subkey, name, REG_SZ, value.c_str(), bytes, view);
}

// Whole characters are copied and trailing nulls cut: 5 stored bytes give 5 / 2 = 2 characters,
// the odd byte dropped. A stored empty string comes back as L"", which differs from nullopt for a
// missing one.
std::optional<std::wstring> RegReadString(HKEY root, const std::wstring& subkey,
                                          const std::wstring& name, RegistryView view) {
  // Expandable strings are returned as stored, unexpanded.
  auto data = ReadValue(root, subkey, name, REG_SZ, view, REG_EXPAND_SZ);
  if (!data) return std::nullopt;
  // Stored strings need not be terminated, and may carry an odd trailing byte.
  std::wstring text(data->size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) memcpy(text.data(), data->data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

bool RegWriteQword(HKEY root, const std::wstring& subkey, const std::wstring& name,
                   std::uint64_t value, RegistryView view) {
  return WriteValue(root, subkey, name, REG_QWORD, &value, sizeof(value), view);
}

std::optional<std::uint64_t> RegReadQword(HKEY root, const std::wstring& subkey,
                                          const std::wstring& name, RegistryView view) {
  auto data = ReadValue(root, subkey, name, REG_QWORD, view);
  // The registry does not tie a value's type to its length, so a REG_QWORD may hold other than 8
  // bytes; copying without this check could read past the buffer.
  if (!data || data->size() != sizeof(std::uint64_t)) return std::nullopt;
  std::uint64_t value;
  memcpy(&value, data->data(), sizeof(value));
  return value;
}

bool RegWriteDword(HKEY root, const std::wstring& subkey, const std::wstring& name,
                   std::uint32_t value, RegistryView view) {
  return WriteValue(root, subkey, name, REG_DWORD, &value, sizeof(value), view);
}

std::optional<std::uint32_t> RegReadDword(HKEY root, const std::wstring& subkey,
                                          const std::wstring& name, RegistryView view) {
  auto data = ReadValue(root, subkey, name, REG_DWORD, view);
  if (!data || data->size() != sizeof(std::uint32_t)) return std::nullopt;
  std::uint32_t value;
  memcpy(&value, data->data(), sizeof(value));
  return value;
}

// False also when the key or the value does not exist, unlike RegDeleteKeyTree, which counts an
// absent key as success.
bool RegDeleteValue(HKEY root, const std::wstring& subkey, const std::wstring& name,
                    RegistryView view) {
  Key key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_SET_VALUE | ViewFlag(view), key.out()) !=
      ERROR_SUCCESS) {
    return false;
  }
  return RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS;
}

bool RegDeleteKeyTree(HKEY root, const std::wstring& subkey, RegistryView view) {
  Key key;
  const LONG open = RegOpenKeyExW(root, subkey.c_str(), 0,
                                  DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE |
                                      ViewFlag(view),
                                  key.out());
  if (open == ERROR_FILE_NOT_FOUND) return true;
  if (open != ERROR_SUCCESS) return false;
  // With a null subkey this empties the opened key of values and subkeys but leaves the key
  // itself, which the next call removes through the root, in the same view.
  if (RegDeleteTreeW(key.get(), nullptr) != ERROR_SUCCESS) return false;
  return RegDeleteKeyExW(root, subkey.c_str(), ViewFlag(view), 0) == ERROR_SUCCESS;
}

}  // namespace platform

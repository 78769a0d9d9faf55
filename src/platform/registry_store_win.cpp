/*
 * Carries typed registry reads and writes from the base::RegistryStore interface to the Reg*
 * functions of registry_win. Root and View translate the interface's hive and view into their
 * Win32 counterparts, and the result goes back unchanged. No state or open key is kept between
 * calls.
 */
#include "platform/registry_store_win.h"

#include "platform/registry_win.h"

namespace platform {
namespace {
// A hive other than kLocalMachine falls through to the current user.
HKEY Root(base::Hive hive) { return hive == base::Hive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
RegistryView View(base::RegView view) { return view == base::RegView::k64 ? RegistryView::k64 : RegistryView::k32; }
}  // namespace

std::optional<std::wstring> Win32RegistryStore::ReadString(base::Hive h, const std::wstring& k, const std::wstring& n,
                                                           base::RegView v) {
  // The view is passed explicitly because the Reg* functions default to the 64-bit one: leaving it
  // out would still compile and quietly ignore `v`.
  return RegReadString(Root(h), k, n, View(v));
}
std::optional<std::uint64_t> Win32RegistryStore::ReadQword(base::Hive h, const std::wstring& k, const std::wstring& n,
                                                           base::RegView v) {
  return RegReadQword(Root(h), k, n, View(v));
}
std::optional<std::uint32_t> Win32RegistryStore::ReadDword(base::Hive h, const std::wstring& k, const std::wstring& n,
                                                           base::RegView v) {
  return RegReadDword(Root(h), k, n, View(v));
}
bool Win32RegistryStore::WriteString(base::Hive h, const std::wstring& k, const std::wstring& n,
                                     const std::wstring& value, base::RegView v) {
  return RegWriteString(Root(h), k, n, value, View(v));
}
bool Win32RegistryStore::WriteQword(base::Hive h, const std::wstring& k, const std::wstring& n, std::uint64_t value,
                                    base::RegView v) {
  return RegWriteQword(Root(h), k, n, value, View(v));
}

}  // namespace platform

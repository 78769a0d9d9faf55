/*
 * Decides installed and reinstall by stateless functions over a registry reader and a file probe,
 * then caches each answer for the process from the bound pair. Binding must come before the first
 * question: an earlier one finds no paths, and call_once would keep its false for good.
 */
#include "app/product_state.h"

#include <mutex>

namespace app {
namespace {

// Borrowed, not owned: the object must live until both answers are cached.
const base::ProductPaths* g_paths = nullptr;
FileExists g_exists;

}  // namespace

bool ComputeProductInstalled(const base::ProductPaths& paths, const FileExists& exists) {
  if (paths.Version(base::kEmulatorKind) == L"1.0.0.0") return false;
  if (paths.ReadQword(base::Hive::kLocalMachine, base::ProductPaths::kProductKey, kInstallUnfinishedValue, 0) != 0) {
    return false;
  }
  const std::wstring folder = paths.ProductFolder(base::kEmulatorKind);
  return exists(folder + L"\\Zentrova.exe") && exists(folder + L"\\ZentrovaEmulator.exe");
}

bool ComputeReinstallCondition(const base::ProductPaths& paths, const FileExists& exists) {
  const std::uint64_t brand = paths.ReadQword(base::Hive::kCurrentUser, base::ProductPaths::KeyPath(base::kEmulatorKind),
                                              L"BrandCode", 0);
  if (brand != 10) return false;
  return !exists(paths.ProductFolder(base::kEmulatorKind) + L"\\store_ui_dll.dll");
}

void BindProductState(const base::ProductPaths* paths, FileExists exists) {
  g_paths = paths;
  g_exists = std::move(exists);
}

bool IsProductInstalled() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] { installed = g_paths && ComputeProductInstalled(*g_paths, g_exists); });
  return installed;
}

bool IsReinstall() {
  static std::once_flag once;
  static bool condition = false;
  std::call_once(once, [] { condition = g_paths && ComputeReinstallCondition(*g_paths, g_exists); });
  // Brand 10 without the library on a machine lacking the product is a first install, not a
  // reinstall.
  return IsProductInstalled() && condition;
}

}  // namespace app

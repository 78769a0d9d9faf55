#include "app/single_instance_win.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "base/scoped_handle_win.h"

namespace app {
namespace {

std::mutex g_table_lock;  // guards g_table
std::map<std::string, HANDLE>& Table() {
  static auto* table = new std::map<std::string, HANDLE>();
  return *table;
}

}  // namespace

bool ProbeInstanceMutex(const std::string& name, bool global) {
  const std::string full = global ? "Global\\" + name : name;
  if (const base::ScopedHandle existing(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, full.c_str())); existing) return true;
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return true;  // e.g. access denied: someone holds it

  // A null DACL lets installers of every user and integrity level open it.
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) {
    attributes.lpSecurityDescriptor = &descriptor;
  }
  HANDLE created = CreateMutexA(&attributes, TRUE, full.c_str());
  const bool another = GetLastError() == ERROR_ALREADY_EXISTS;
  std::lock_guard lock(g_table_lock);
  Table()[name] = created;
  return another;
}

bool IsAnotherInstallerRunning(std::uint64_t channel_id, base::InstallAction install_action, bool elevated) {
  if (install_action == base::InstallAction::kDownloadOnly) {
    return ProbeInstanceMutex("ZentrovaInstaller.exe-" + std::to_string(channel_id), elevated);
  }
  return ProbeInstanceMutex("ZentrovaInstaller.exe", true);
}

}  // namespace app

/*
 * Loads the library at most once, initialises it on demand and keeps the first non-empty
 * identifier, all under lock_. GetNuvid goes through InitLocked itself, so InitNuvid need not be
 * called first.
 */
#include "env/nuvid.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace env {

NuvidClient::NuvidClient(std::unique_ptr<NuvidLibrary> library, std::function<std::string()> device_id)
    : library_(std::move(library)), device_id_(std::move(device_id)) {}

bool NuvidClient::InitLocked() {
  if (initialised_) return true;
  // A failed load is final for this client, whereas a failed pair of A1 calls is tried again on
  // the next request.
  if (!load_tried_) {
    load_tried_ = true;
    loaded_ = library_ && library_->Load();
  }
  if (!loaded_) return false;
  const std::string params = nlohmann::json{{"GUID", device_id_ ? device_id_() : std::string()}}.dump();
  for (int flag : {1, 0}) {
    if (library_->A1(kNuvidAppKey, 0, "", params, "", flag) == 0) {
      initialised_ = true;
      key_ = kNuvidAppKey;
      return true;
    }
  }
  return false;
}

bool NuvidClient::InitNuvid() {
  std::lock_guard guard(lock_);
  return InitLocked();
}

std::string NuvidClient::GetNuvid() {
  std::lock_guard guard(lock_);
  if (!nuvid_.empty()) return nuvid_;
  if (!InitLocked()) return "";
  char buffer[70] = {};
  if (library_->B(key_, buffer, static_cast<int>(sizeof buffer)) != 0) return "";
  nuvid_.assign(buffer, strnlen(buffer, sizeof buffer));  // never past the buffer, terminated or not
  return nuvid_;
}

}  // namespace env

// The update information per channel, cached in "OTable.db" in the data
// directory's "db" folder: a key/value store (system/config_table.h) whose
// rows hold releases as the service described them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "services/client_update_info.h"
#include "system/config_table.h"

namespace oem {

// A cached release as its row stores it: the same checks as the service's
// answer (components with plain file names); nothing when it fails them.
std::optional<data::ClientUpdateInfo> ReadCachedUpdateInfo(std::string_view text);

class OemTable : public config_table::ConfigTable {
 public:
  // Opens "<db_folder>/OTable.db".
  OemTable(const base::fs::path& db_folder, std::string cipher_key);

  static std::string UpdateInfoKey(std::uint64_t channel);
  std::optional<data::ClientUpdateInfo> GetUpdateInfo(std::uint64_t channel);
  bool PutUpdateInfo(std::uint64_t channel, const data::ClientUpdateInfo& info);
};

}  // namespace oem

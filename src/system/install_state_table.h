// The last install state per package, "install_states.db" in the data
// directory's "db" folder; opened and failing as the other stores do
// (system/config_table.h). One thread at a time per table object.
#pragma once

#include "base/fs.h"
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace SQLite {
class Database;
}  // namespace SQLite

namespace config_table {

// A stored install state: a JSON object, nested no deeper than outside JSON;
// nothing for anything else.
std::optional<nlohmann::json> ReadInstallState(std::string_view text);

class InstallStateTable {
 public:
  // Opens "<db_folder>/install_states.db".
  explicit InstallStateTable(const base::fs::path& db_folder);
  bool is_open() const { return db_ != nullptr; }
  // Stores the record's compact JSON under its package name.
  bool Put(const std::string& package_name, const nlohmann::json& record);
  std::optional<nlohmann::json> Get(const std::string& package_name);

 private:
  std::shared_ptr<SQLite::Database> db_;
};

}  // namespace config_table

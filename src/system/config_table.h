// The installer's local SQLite stores in the data directory's "db" folder:
//   Configs.db         ConfigTable  key/value cache (app details)
//   OTable.db          OemTable     the update information per channel
//   install_states.db  InstallStateTable  last install state per package
// Opening (system/sqlite_store.h) creates the folder, the file and the table,
// and sets WAL with full synchronisation. Nothing raises: a table that could not be opened (corrupt
// or locked file) is closed, and every operation on it reports failure, so it
// behaves as an empty cache. One thread at a time per table object.
#pragma once

#include "base/fs.h"
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/client_update_info.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace config_table {

struct ConfigRecord {
  std::string key;
  std::string value;
  bool encrypt = false;
  std::string json_data;  // always plain in memory
};

class ConfigTable {
 public:
  // `cipher_key`: the text whose first 16 bytes key the enciphered json_data
  // column (the device identifier).
  ConfigTable(const base::fs::path& file, std::string cipher_key);
  virtual ~ConfigTable();
  ConfigTable(const ConfigTable&) = delete;
  ConfigTable& operator=(const ConfigTable&) = delete;

  bool is_open() const { return db_ != nullptr; }
  bool Set(const ConfigRecord& record);
  std::optional<ConfigRecord> Get(const std::string& key);
  void Remove(const std::string& key);

 protected:
  virtual std::optional<ConfigRecord> ReadRow(SQLite::Statement& row);

 private:
  std::shared_ptr<SQLite::Database> db_;
  std::string cipher_key_;
};

}  // namespace config_table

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

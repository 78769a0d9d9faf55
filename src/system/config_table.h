// The installer's key/value store "Configs.db" in the data directory's "db"
// folder (the app details' cache), and the base of the update-information
// cache (services/oem_table.h). Opening (system/sqlite_store.h) creates the
// folder, the file and the table, and sets WAL with full synchronisation.
// Nothing raises: a table that could not be opened (corrupt or locked file)
// is closed, and every operation on it reports failure, so it behaves as an
// empty cache. One thread at a time per table object.
#pragma once

#include "base/fs.h"
#include <memory>
#include <optional>
#include <string>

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

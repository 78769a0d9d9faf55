#include "system/config_table.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/log.h"
#include "base/text.h"
#include "base/xxtea.h"
#include "system/sqlite_store.h"

namespace config_table {
namespace {

constexpr const char* kConfigsTable =
    "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) unique,value "
    "TEXT,encrypt int,json_data TEXT)";

}  // namespace

ConfigTable::ConfigTable(const base::fs::path& file, std::string cipher_key)
    : db_(sqlite_store::Open(file, kConfigsTable)), cipher_key_(std::move(cipher_key)) {}

ConfigTable::~ConfigTable() = default;

// Only json_data is enciphered when encrypt is set; key and value are written as they are in both
// cases.
bool ConfigTable::Set(const ConfigRecord& r) {
  if (!db_) return false;
  try {
    SQLite::Statement s(*db_, "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)");
    s.bind(1, r.key);
    s.bind(2, r.value);
    s.bind(3, r.encrypt ? 1 : 0);
    // The cipher yields arbitrary bytes, including zeros, so it is stored as Base64 in the TEXT
    // column. ReadRow undoes the two steps in reverse order.
    s.bind(4, r.encrypt ? base::Base64Encode(base::XxteaEncrypt(r.json_data, cipher_key_)) : r.json_data);
    s.exec();
    return true;
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("set {} failed: {}", r.key, e.what());
    return false;
  }
}

std::optional<ConfigRecord> ConfigTable::Get(const std::string& key) {
  if (!db_ || key.empty()) return std::nullopt;
  try {
    SQLite::Statement s(*db_, "SELECT * FROM configs where key=?");
    s.bind(1, key);
    // A missing key is an ordinary result and is not logged, unlike an SQL error.
    if (!s.executeStep()) return std::nullopt;
    // The statement must still stand on its row here, since ReadRow reads the columns straight
    // from it.
    return ReadRow(s);
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("get {} failed: {}", key, e.what());
    return std::nullopt;
  }
}

std::optional<ConfigRecord> ConfigTable::ReadRow(SQLite::Statement& row) {
  ConfigRecord r;
  r.key = row.getColumn(1).getString();
  r.value = row.getColumn(2).getString();
  r.encrypt = row.getColumn(3).getInt() != 0;
  r.json_data = row.getColumn(4).getString();
  if (r.encrypt) {
    const auto cipher = base::Base64Decode(r.json_data);
    // Bad Base64 skips the decryption, and either failure leaves json_data empty. The record is
    // still returned with its key, value and encrypt flag, so a caller must not take a present
    // record for a present payload.
    const auto plain = cipher ? base::XxteaDecrypt(*cipher, cipher_key_) : std::nullopt;
    // Written on another machine (another key) or damaged: no usable payload.
    r.json_data = plain.value_or(std::string());
  }
  return r;
}

void ConfigTable::Remove(const std::string& key) {
  if (!db_ || key.empty()) return;
  try {
    SQLite::Statement s(*db_, "DELETE FROM configs where key=?");
    s.bind(1, key);
    // One step runs the whole DELETE. A key with no row deletes nothing and is not an error.
    s.executeStep();
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("remove {} failed: {}", key, e.what());
  }
}

}  // namespace config_table

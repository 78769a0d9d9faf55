#include "system/config_table.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/json_parse.h"
#include "base/log.h"
#include "base/text.h"
#include "base/xxtea.h"
#include "system/sqlite_store.h"

namespace config_table {
namespace {

constexpr const char* kConfigsTable =
    "CREATE TABLE IF NOT EXISTS configs(id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(256) unique,value "
    "TEXT,encrypt int,json_data TEXT)";
constexpr const char* kInstallStatesTable =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

}  // namespace

ConfigTable::ConfigTable(const base::fs::path& file, std::string cipher_key)
    : db_(sqlite_store::Open(file, kConfigsTable)), cipher_key_(std::move(cipher_key)) {}

ConfigTable::~ConfigTable() = default;

bool ConfigTable::Set(const ConfigRecord& r) {
  if (!db_) return false;
  try {
    SQLite::Statement s(*db_, "REPLACE INTO configs (key,value,encrypt,json_data) VALUES (?,?,?,?)");
    s.bind(1, r.key);
    s.bind(2, r.value);
    s.bind(3, r.encrypt ? 1 : 0);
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
    if (!s.executeStep()) return std::nullopt;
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
    s.executeStep();
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("remove {} failed: {}", key, e.what());
  }
}

InstallStateTable::InstallStateTable(const base::fs::path& db_folder)
    : db_(sqlite_store::Open(db_folder / L"install_states.db", kInstallStatesTable)) {}

bool InstallStateTable::Put(const std::string& package_name, const nlohmann::json& record) {
  if (!db_) return false;
  try {
    SQLite::Statement s(*db_, "REPLACE INTO install_states (package_name,install_state) VALUES (?,?)");
    s.bind(1, package_name);
    s.bind(2, record.dump());
    s.exec();
    return true;
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("write install state of {} failed: {}", package_name, e.what());
    return false;
  }
}

std::optional<nlohmann::json> ReadInstallState(std::string_view text) {
  nlohmann::json state = base::ParseJson(text, false);
  if (state.is_discarded() || !state.is_object()) return std::nullopt;
  return state;
}

std::optional<nlohmann::json> InstallStateTable::Get(const std::string& package_name) {
  if (!db_) return std::nullopt;
  try {
    SQLite::Statement s(*db_, "SELECT install_state FROM install_states where package_name=?");
    s.bind(1, package_name);
    if (!s.executeStep()) return std::nullopt;
    std::optional<nlohmann::json> state = ReadInstallState(s.getColumn(0).getString());
    if (!state) ZV_LOG_ERROR("stored install state of {} is no JSON object", package_name);
    return state;
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("read install state of {} failed: {}", package_name, e.what());
    return std::nullopt;
  }
}

}  // namespace config_table

namespace oem {

std::optional<data::ClientUpdateInfo> ReadCachedUpdateInfo(std::string_view text) {
  try {
    return base::ParseJson(text).get<data::ClientUpdateInfo>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

OemTable::OemTable(const base::fs::path& db_folder, std::string cipher_key)
    : ConfigTable(db_folder / L"OTable.db", std::move(cipher_key)) {}

std::string OemTable::UpdateInfoKey(std::uint64_t channel) {
  return "oem.channel.client_update_info." + std::to_string(channel);
}

std::optional<data::ClientUpdateInfo> OemTable::GetUpdateInfo(std::uint64_t channel) {
  const auto row = Get(UpdateInfoKey(channel));
  if (!row) return std::nullopt;
  std::optional<data::ClientUpdateInfo> info = ReadCachedUpdateInfo(row->value);
  if (!info) ZV_LOG_ERROR("cached update info of channel {} does not parse", channel);
  return info;
}

bool OemTable::PutUpdateInfo(std::uint64_t channel, const data::ClientUpdateInfo& info) {
  return Set({UpdateInfoKey(channel), nlohmann::json(info).dump(), false, ""});
}

}  // namespace oem

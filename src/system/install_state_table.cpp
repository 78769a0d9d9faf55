#include "system/install_state_table.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/json_parse.h"
#include "base/log.h"
#include "system/sqlite_store.h"

namespace config_table {
namespace {

constexpr const char* kInstallStatesTable =
    "CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,package_name varchar(256) "
    "unique,install_state TEXT)";

}  // namespace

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

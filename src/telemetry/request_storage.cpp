#include "telemetry/request_storage.h"
#include "base/remove_tree.h"
#include "base/move_file.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "base/json_parse.h"
#include "base/text.h"
#include "telemetry/sdk_log.h"

namespace telemetry {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS vexlor_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority "
    "INTEGER,report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running "
    "INTEGER)";

// Backs the POWER call in PendingStatement; SQLite's own math functions are a build option and may
// be absent.
void Power(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_double(context, std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}


constexpr const char* kInsert =
    "INSERT INTO vexlor_events (event_code, priority, report_count, event_time, event_content, "
    "last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)";

// Extended result codes carry the primary code in their low byte, so the mask also catches the
// finer variants of damage.
bool IsDamage(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace

RequestStorage::RequestStorage(Platform platform) : platform_(std::move(platform)) {}
RequestStorage::~RequestStorage() = default;

// Picks up to ten rows that are not running, highest priority first, then lowest id. A
// report_count below 10 is due at once; from 10 on, the seconds since the last failure must exceed
// (report_count - 2) squared, so 10 waits more than 64 seconds and 12 more than 100.
std::string RequestStorage::PendingStatement(std::int64_t now) {
  // Joined from fragments, hence the doubled blanks; kept byte for byte.
  const std::string n = std::to_string(now);
  return "SELECT * FROM vexlor_events WHERE running = 0 AND  ( report_count < 10 OR  ( " + n +
         " - last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 ) ,  2  )  )  ORDER BY priority DESC  , id "
         "ASC  , report_count DESC  LIMIT 10";
}

// Reports failure by exception, not by its result; Init relies on the exception type and code to
// tell damage from other errors.
bool RequestStorage::Open() {
  const auto& check = platform_.placement_check;
  if (check && !check(path_, nullptr)) throw std::runtime_error("the store is not where its path says");
  db_ = std::make_unique<SQLite::Database>(base::WideToUtf8(path_.wstring()),
                                           SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
  if (check) {
    void* handle = nullptr;
    if (sqlite3_file_control(db_->getHandle(), "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &handle) == SQLITE_OK &&
        handle && !check(path_, handle)) {
      // Closes the database before throwing, so a store that failed the check cannot be used.
      db_.reset();
      throw std::runtime_error("the store was opened elsewhere than its path says");
    }
  }
  // SQLite reads the file's header at the first statement that needs it, so a damaged file usually
  // shows up here and not at opening.
  db_->exec(kCreateTable);
  db_->createFunction("POWER", 2, true, nullptr, &Power);
  // Proves the function works now, not at the first pending query.
  db_->exec("SELECT POWER(2, 2)");
  db_->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
  return true;
}

bool RequestStorage::Init(const std::string& db_path, const VexlorConfig& config) {
  namespace fs = base::fs;
  fs::path folder = db_path.empty() ? (platform_.default_folder ? platform_.default_folder() : fs::path())
                                    : fs::path(base::Utf8ToWide(db_path));
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  path_ = folder / base::PathFromUtf8("vc_" + config.app_key + "_0e.db");
  try {
    try {
      Open();
    } catch (const SQLite::Exception& e) {
      if (!IsDamage(e.getErrorCode())) throw;
      // Damaged: keep the old file for a look, start a new one.
      db_.reset();
      fs::path aside = path_;
      aside += L".corrupt-" + std::to_wstring(platform_.now_seconds());
      base::MoveFileReplacing(path_, aside);
      for (const wchar_t* suffix : {L"-wal", L"-shm"}) {
        fs::path side = path_;
        side += suffix;
        base::RemoveTree(side);
      }
      VX_LOG(3, "db damaged (" + std::string(e.what()) + "), moved aside to " + base::WideToUtf8(aside.wstring()) +
                    " and created again");
      Open();
    }
  } catch (const std::exception& e) {
    VX_LOG(3, "db init error:" + std::string(e.what()) + ", path: " + base::WideToUtf8(path_.wstring()));
    db_.reset();
    return false;
  }
  if (platform_.create_mutex_existed && platform_.create_mutex_existed("TVexlorClient_" + config.app_key)) {
    return true;  // another process of this key holds its rows
  }
  try {
    db_->exec("UPDATE vexlor_events SET running = 0");
    VX_LOG(3, "update db state........");
  } catch (const std::exception& e) {
    VX_LOG(3, "update db state failed: " + std::string(e.what()));
  }
  return true;
}

// Returns the new row's id, or 0 when nothing was stored; automatic ids start at 1, so the two
// cannot be confused.
std::int64_t RequestStorage::Insert(VexlorRequest& request, bool running) {
  if (!db_) return 0;
  try {
    SQLite::Statement insert(*db_, kInsert);
    return InsertWith(insert, request, running);
  } catch (const std::exception& e) {
    VX_LOG(3, "insert error:" + std::string(e.what()));
    return 0;
  }
}

std::int64_t RequestStorage::InsertWith(SQLite::Statement& insert, VexlorRequest& request, bool running) {
  try {
    const std::string json = StoredParamsText(request.params);
    insert.reset();
    insert.bind(1, request.event_code);
    insert.bind(2, request.priority);
    insert.bind(3, static_cast<std::int64_t>(request.report_count));
    insert.bind(4, request.event_time);
    insert.bind(5, json.data(), static_cast<int>(json.size()));
    insert.bind(6, 0);
    insert.bind(7, running ? 1 : 0);
    insert.exec();
    request.row_id = db_->execAndGet("SELECT last_insert_rowid()").getInt64();
    return request.row_id;
  } catch (const std::exception& e) {
    VX_LOG(3, "insert error:" + std::string(e.what()));
    return 0;
  }
}

void RequestStorage::InsertAll(const std::vector<RequestPtr>& requests, bool running) {
  if (!db_ || requests.empty()) return;
  try {
    // One transaction and one prepared statement for the whole batch.
    SQLite::Transaction transaction(*db_);
    SQLite::Statement insert(*db_, kInsert);
    for (const RequestPtr& request : requests) InsertWith(insert, *request, running);
    // Leaving without this commit rolls the batch back in the transaction's destructor. Ids that
    // InsertWith has already handed out then name no row, which is why the handler clears them.
    transaction.commit();
  } catch (const std::exception& e) {
    VX_LOG(3, "insert error:" + std::string(e.what()));
    for (const RequestPtr& request : requests) request->row_id = 0;  // rolled back
  }
}

// True means the statement ran, even if no row had this id.
bool RequestStorage::Delete(std::int64_t row_id) {
  if (!db_) return false;
  try {
    db_->exec("DELETE FROM vexlor_events WHERE id=" + std::to_string(row_id));
    return true;
  } catch (const std::exception& e) {
    VX_LOG(3, "delete error:" + std::string(e.what()));
    return false;
  }
}

void RequestStorage::Update(const VexlorRequest& request, bool release) {
  if (!db_) return;
  try {
    const std::string sql =
        std::string("UPDATE vexlor_events SET event_content = ?, report_count = ?, last_upload_failed_time = ?") +
        (release ? ", running = ?" : "") + " WHERE id=" + std::to_string(request.row_id);
    SQLite::Statement update(*db_, sql);
    const std::string json = StoredParamsText(request.params);
    update.bind(1, json.data(), static_cast<int>(json.size()));
    update.bind(2, static_cast<std::int64_t>(request.report_count));
    update.bind(3, platform_.now_seconds());
    if (release) update.bind(4, 0);
    update.exec();
  } catch (const std::exception& e) {
    VX_LOG(3, "update error:" + std::string(e.what()));
  }
}

// Leaves the running flag alone, so a taken row stays hidden from PendingStatement.
void RequestStorage::UpdateAfterFailure(const VexlorRequest& request) { Update(request, false); }
// Also clears the flag, so the row can be loaded again once it is due.
void RequestStorage::UpdateAfterFailureAndRelease(const VexlorRequest& request) { Update(request, true); }

std::string StoredParamsText(const StringMap& params) {
  return nlohmann::json(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<StringMap> ReadStoredParams(std::string_view text) {
  const nlohmann::json j = base::ParseJson(text, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  StringMap params;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return std::nullopt;
    params[key] = value.get<std::string>();
  }
  return params;
}

std::vector<RequestPtr> RequestStorage::LoadPendingRequests() {
  std::vector<RequestPtr> out;
  if (!db_) return out;
  try {
    SQLite::Statement select(*db_, PendingStatement(platform_.now_seconds()));
    SQLite::Statement mark(*db_, "UPDATE vexlor_events SET running=1 WHERE id=?");
    SQLite::Statement drop(*db_, "DELETE FROM vexlor_events WHERE id=?");
    while (select.executeStep()) {
      const std::int64_t id = select.getColumn("id").getInt64();
      const SQLite::Column content = select.getColumn("event_content");
      const std::string text(static_cast<const char*>(content.getBlob()), static_cast<std::size_t>(content.getBytes()));
      const std::optional<StringMap> params = ReadStoredParams(text);
      if (!params) {
        // It can never be sent, and left in place it would stay first in
        // the order and, ten of them, hold back every later event.
        VX_LOG(3, "LoadPendingRequests json parse error, row " + std::to_string(id) + " deleted");
        drop.reset();
        drop.bind(1, id);
        drop.exec();
        continue;
      }
      RequestPtr request = platform_.make_request(select.getColumn("event_code").getString(), *params);
      request->row_id = id;
      request->priority = select.getColumn("priority").getInt();
      request->report_count = static_cast<std::uint32_t>(select.getColumn("report_count").getInt64());
      request->event_time = select.getColumn("event_time").getInt64();
      // Marked before it is handed out: a database error further on returns
      // only rows that are marked, so none reaches the uploader twice.
      mark.reset();
      mark.bind(1, id);
      mark.exec();
      out.push_back(std::move(request));
    }
  } catch (const std::exception& e) {
    VX_LOG(3, "LoadPendingRequests db error:" + std::string(e.what()));
  }
  return out;
}

}  // namespace telemetry

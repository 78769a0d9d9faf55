#include "system/sqlite_store.h"

#include <sqlite3.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <mutex>

#include "base/log.h"
#include "base/text.h"

namespace sqlite_store {

namespace {

std::mutex g_check_lock;
PlacementCheck g_check;

PlacementCheck Check() {
  // Returns a copy, so the lock is already released while the check itself runs.
  std::lock_guard hold(g_check_lock);
  return g_check;
}

}  // namespace

void SetPlacementCheck(PlacementCheck check) {
  std::lock_guard hold(g_check_lock);
  g_check = std::move(check);
}

std::shared_ptr<SQLite::Database> Open(const base::fs::path& file, const char* create_statement) {
  try {
    std::error_code ec;
    base::fs::create_directories(file.parent_path(), ec);
    const PlacementCheck check = Check();
    if (check && !check(file, nullptr)) {
      ZV_LOG_ERROR("database {} is not where its path says, not used", file);
      return nullptr;
    }
    auto db = std::make_shared<SQLite::Database>(base::WideToUtf8(file.wstring()),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    if (check) {
      void* handle = nullptr;
      if (sqlite3_file_control(db->getHandle(), "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &handle) != SQLITE_OK) {
        handle = nullptr;
      }
      if (handle && !check(file, handle)) {
        ZV_LOG_ERROR("database {} opened elsewhere than its path says, not used", file);
        return nullptr;
      }
    }
    db->exec(create_statement);
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return db;
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("open database {} failed: {}", file, e.what());
    return nullptr;
  }
}

}  // namespace sqlite_store

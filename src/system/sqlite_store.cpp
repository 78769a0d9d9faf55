#include "system/sqlite_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/log.h"
#include "base/text.h"

namespace sqlite_store {

std::shared_ptr<SQLite::Database> Open(const std::filesystem::path& file, const char* create_statement) {
  try {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto db = std::make_shared<SQLite::Database>(base::WideToUtf8(file.wstring()),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    db->exec(create_statement);
    db->exec("PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    return db;
  } catch (const std::exception& e) {
    ZV_LOG_ERROR("open database {} failed: {}", file, e.what());
    return nullptr;
  }
}

}  // namespace sqlite_store

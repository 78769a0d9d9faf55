// Opening a local SQLite store, the same way for every store of the
// installer (the settings and state tables here, the telemetry event store):
// the folder and file are created, the table statement run, WAL with full
// synchronisation set, and a busy peer (another product process writing the
// same file) waited for up to kBusyTimeoutMs before a statement fails.
#pragma once

#include <filesystem>
#include <memory>

namespace SQLite {
class Database;
}

namespace sqlite_store {

inline constexpr int kBusyTimeoutMs = 2000;

// Opens `file` and runs `create_statement` (CREATE TABLE IF NOT EXISTS ...);
// nullptr on any error (a corrupt or locked file), logged, never thrown.
std::shared_ptr<SQLite::Database> Open(const std::filesystem::path& file, const char* create_statement);

}  // namespace sqlite_store

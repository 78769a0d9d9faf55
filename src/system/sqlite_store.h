// Opening a local SQLite store, the same way for every store of the
// installer (the settings and state tables here, the telemetry event store):
// the folder and file are created, the table statement run, WAL with full
// synchronisation set, and a busy peer (another product process writing the
// same file) waited for up to kBusyTimeoutMs before a statement fails.
#pragma once

#include "base/fs.h"
#include <functional>
#include <memory>

namespace SQLite {
class Database;
}

namespace sqlite_store {

inline constexpr int kBusyTimeoutMs = 2000;

// Opens `file` and runs `create_statement` (CREATE TABLE IF NOT EXISTS ...);
// nullptr on any error (a corrupt or locked file), logged, never thrown.
std::shared_ptr<SQLite::Database> Open(const base::fs::path& file, const char* create_statement);

// Where a store may lie in a folder users can change (the roaming profile),
// the process sets a check once at start-up: called before the file is
// opened (`handle` null: the folder and any existing file) and right after
// (`handle`: the database file's system handle, where the platform has
// one), before anything is written. A store that fails it is not used.
using PlacementCheck = std::function<bool(const base::fs::path& file, void* handle)>;
void SetPlacementCheck(PlacementCheck check);

}  // namespace sqlite_store

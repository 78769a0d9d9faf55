// The telemetry event store: one SQLite database per application key that
// holds every event from the moment the upload manager takes it until an
// upload succeeds, so events outlive failed uploads, crashes and the process.
//
// File: <folder>\vc_<app_key>_0e.db. Rows carry "running" 1 while a live
// manager holds them in memory; the first process to open the store for a key
// (the one that creates the named mutex "TVexlorClient_<app_key>") resets
// rows a crashed process left running.
//
// A database that SQLite finds corrupt or not a database at all is moved
// aside ("<file>.corrupt-<seconds>") and a new one created, with one log
// line: old events may be lost, new ones never are.
//
// Threads: the upload manager's thread only.
#pragma once

#include <cstdint>
#include "base/fs.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/vexlor_types.h"

namespace SQLite {
class Database;
class Statement;
}

namespace telemetry {

// An event's parameters as a row stores them (a JSON object of strings) and
// back. Reading takes only that form, nested no deeper than any outside JSON;
// anything else is nothing (the row can never be sent).
std::string StoredParamsText(const StringMap& params);
std::optional<StringMap> ReadStoredParams(std::string_view text);

class RequestStorage {
 public:
  struct Platform {
    // Creates (and keeps, owned) the named mutex; true when it already existed.
    std::function<bool(const std::string& name)> create_mutex_existed;
    std::function<std::int64_t()> now_seconds;
    // The folder used when db_path is empty (roaming application data\Corvell\vexlor).
    std::function<base::fs::path()> default_folder;
    // Builds a request from a stored row's code and parameters (packs again).
    std::function<RequestPtr(const std::string& event_code, const StringMap& params)> make_request;
    // The store lies in the user's roaming folder: when set, called before
    // the file is opened (`handle` null) and right after (`handle`: the file's
    // system handle), before anything is written; false leaves the client
    // without a store rather than writing where a planted link leads.
    std::function<bool(const base::fs::path& file, void* handle)> placement_check;
  };

  explicit RequestStorage(Platform platform);
  ~RequestStorage();

  bool Init(const std::string& db_path, const VexlorConfig& config);
  // The new row's id, also set as the request's row_id; 0 on failure.
  std::int64_t Insert(VexlorRequest& request, bool running);
  // Insert for each request, in one transaction: one write to the disk for
  // a whole batch instead of one per event.
  void InsertAll(const std::vector<RequestPtr>& requests, bool running);
  bool Delete(std::int64_t row_id);
  void UpdateAfterFailure(const VexlorRequest& request);
  void UpdateAfterFailureAndRelease(const VexlorRequest& request);
  // At most 10 rows, highest priority first, then oldest; each marked running.
  std::vector<RequestPtr> LoadPendingRequests();

  const base::fs::path& path() const { return path_; }
  // The statement LoadPendingRequests runs at `now` (seconds since 1970).
  static std::string PendingStatement(std::int64_t now);

 private:
  bool Open();
  std::int64_t InsertWith(SQLite::Statement& insert, VexlorRequest& request, bool running);
  void Update(const VexlorRequest& request, bool release);

  Platform platform_;
  base::fs::path path_;
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace telemetry

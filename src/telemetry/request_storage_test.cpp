#include "telemetry/request_storage.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <set>

#include "support/test_support.h"

namespace telemetry {
namespace {

// The Platform lambdas capture this fixture, so a test that changes now or mutexes changes what an
// already open store sees. The fixture must outlive the stores it opens.
struct StoreFixture : ::testing::Test {
  std::filesystem::path dir = test_support::FreshTestDir("vx_store_");
  std::int64_t now = 1'800'000'000;
  std::set<std::string> mutexes;  // named mutexes "held" by this process
  VexlorConfig config{"7KRD2ZPX4TNB8MHC", 1, false, "", true, 1000};

  // default_folder and placement_check stay unset, so a store built from this must be given a
  // folder that is not empty.
  RequestStorage::Platform Platform() {
    RequestStorage::Platform p;
    // insert().second is false when the name was already in the set, so the negation answers "it
    // existed". The name stays in the set afterwards, as a held mutex would.
    p.create_mutex_existed = [this](const std::string& name) { return !mutexes.insert(name).second; };
    p.now_seconds = [this] { return now; };
    // Only the code and the parameters are filled in here; the row id, priority, report count and
    // event time that the tests check must come from the store.
    p.make_request = [](const std::string& code, const StringMap& params) {
      auto r = std::make_shared<VexlorRequest>();
      r->event_code = code;
      r->params = params;
      return r;
    };
    return p;
  }
  // A failed Init is reported but does not stop the test, and the store is returned either way.
  std::unique_ptr<RequestStorage> Open() {
    auto store = std::make_unique<RequestStorage>(Platform());
    config.db_path = dir.string();
    EXPECT_TRUE(store->Init(config.db_path, config));
    return store;
  }
  // Writes past the store, to set report_count, last_upload_failed_time and running freely. The
  // connection is opened without the create flag, so a store must have made the file and its table
  // first. event_time is 1 in each row, so it cannot influence the order the tests expect.
  void RawRow(const RequestStorage& store, const std::string& code, int priority, int report_count,
              std::int64_t failed_at, int running, const std::string& content = "{\"k\":\"v\"}") {
    SQLite::Database db(store.path().string(), SQLite::OPEN_READWRITE);
    SQLite::Statement s(db,
                        "INSERT INTO vexlor_events (event_code, priority, report_count, event_time, event_content, "
                        "last_upload_failed_time, running) VALUES (?, ?, ?, 1, ?, ?, ?)");
    s.bind(1, code);
    s.bind(2, priority);
    s.bind(3, report_count);
    // Bound by pointer and size, so the content is stored as a blob and may hold bytes that are
    // not JSON.
    s.bind(4, content.data(), static_cast<int>(content.size()));
    s.bind(5, failed_at);
    s.bind(6, running);
    s.exec();
  }
  std::vector<std::string> Codes(const std::vector<RequestPtr>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r->event_code);
    return out;
  }
};

// The comparison is of the exact text, double blanks included, so a rewording that selects the
// same rows still fails here.
TEST_F(StoreFixture, TheStatementIsTheCollectorsByteForByte) {
  EXPECT_EQ(RequestStorage::PendingStatement(1700000000),
            "SELECT * FROM vexlor_events WHERE running = 0 AND  ( report_count < 10 OR  ( 1700000000 - "
            "last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 ) ,  2  )  )  ORDER BY priority DESC  , id "
            "ASC  , report_count DESC  LIMIT 10");
}

TEST_F(StoreFixture, InsertDeleteAndUpdateKeepTheRow) {
  auto store = Open();
  EXPECT_EQ(store->path(), dir / "vc_7KRD2ZPX4TNB8MHC_0e.db");
  VexlorRequest r;
  r.event_code = "yq_imp";
  r.params = {{"a", "1"}, {"b", "中"}};
  r.event_time = 1234;
  r.priority = 2;
  ASSERT_GT(store->Insert(r, true), 0);
  EXPECT_TRUE(store->LoadPendingRequests().empty());  // running rows are not pending
  // The count lives in two places, the column and the parameters. Both are changed here because
  // both are checked after the reload, which shows that the update rewrites the stored content
  // too.
  r.report_count = 3;
  r.params["report_count"] = "3";
  // The release clears running, which is what lets the next load find the row. Three failures are
  // below the limit of 10, so no waiting time applies although the failure has only just happened.
  store->UpdateAfterFailureAndRelease(r);
  const auto loaded = store->LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->row_id, r.row_id);
  EXPECT_EQ(loaded[0]->report_count, 3u);
  EXPECT_EQ(loaded[0]->priority, 2);
  EXPECT_EQ(loaded[0]->event_time, 1234);
  EXPECT_EQ(loaded[0]->params.at("b"), "中");
  EXPECT_EQ(loaded[0]->params.at("report_count"), "3");
  EXPECT_TRUE(store->LoadPendingRequests().empty());  // loaded rows are running again
  EXPECT_TRUE(store->Delete(r.row_id));
  SQLite::Database db(store->path().string());
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM vexlor_events").getInt(), 0);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

// 25 rows come out as 10, 10 and 5. Each load marks its rows running, so the next one moves on
// without any delete.
TEST_F(StoreFixture, ABatchIsInsertedWholeWithItsIds) {
  auto store = Open();
  std::vector<RequestPtr> batch;
  for (int i = 0; i < 25; ++i) {
    batch.push_back(std::make_shared<VexlorRequest>());
    batch.back()->event_code = "e" + std::to_string(i);
  }
  store->InsertAll(batch, false);
  // Consecutive ids show that the batch was inserted in its own order; the loads below rely on
  // that, because with equal priorities the id decides.
  for (std::size_t i = 1; i < batch.size(); ++i) EXPECT_EQ(batch[i]->row_id, batch[i - 1]->row_id + 1);
  EXPECT_EQ(store->LoadPendingRequests().size(), 10u);
  EXPECT_EQ(store->LoadPendingRequests().size(), 10u);
  EXPECT_EQ(Codes(store->LoadPendingRequests()), (std::vector<std::string>{"e20", "e21", "e22", "e23", "e24"}));
}

TEST_F(StoreFixture, PendingRowsComeByPriorityThenAgeTenAtATime) {
  auto store = Open();
  for (int i = 0; i < 11; ++i) RawRow(*store, "low" + std::to_string(i), 0, 0, 0, 0);
  RawRow(*store, "high", 5, 0, 0, 0);
  // With priority 9 it would lead the first load if the running flag were ignored.
  RawRow(*store, "held", 9, 0, 0, 1);  // another manager holds it
  auto first = Codes(store->LoadPendingRequests());
  EXPECT_EQ(first, (std::vector<std::string>{"high", "low0", "low1", "low2", "low3", "low4", "low5", "low6", "low7",
                                             "low8"}));
  // "low10" after "low9" shows that the id orders the rows: sorted as text, "low10" would come
  // before "low2".
  EXPECT_EQ(Codes(store->LoadPendingRequests()), (std::vector<std::string>{"low9", "low10"}));
}

TEST_F(StoreFixture, ManyFailuresWaitTheSquareOfTheirCount) {
  auto store = Open();
  // Its failure is 0 seconds old, so only the report_count < 10 half of the condition can let it
  // through.
  RawRow(*store, "nine", 0, 9, now, 0);            // under 10 attempts: always
  RawRow(*store, "twelve_recent", 0, 12, now - 100, 0);  // (12-2)^2 = 100: not yet
  // The wait must be exceeded, not just reached: 12 - 3 + 1 = 10, squared 100, and 101 > 100 holds
  // while 100 > 100 for the row above does not.
  RawRow(*store, "twelve_old", 0, 12, now - 101, 0);
  EXPECT_EQ(Codes(store->LoadPendingRequests()), (std::vector<std::string>{"nine", "twelve_old"}));
  // One more second makes the recent row 101 seconds old. The other two are running since the
  // first load, so it comes alone.
  now += 1;
  EXPECT_EQ(Codes(store->LoadPendingRequests()), (std::vector<std::string>{"twelve_recent"}));
}

TEST_F(StoreFixture, UnreadableRowsAreDeletedAndNeverHoldBackTheQueue) {
  auto store = Open();
  // Ten rows that can never be sent, all ahead of a good one in the order.
  const std::vector<std::string> unreadable = {"not json", "[1,2]", "{\"k\":1}", "{\"k\":[\"v\"]}", "",
                                               "null", "\"text\"", "{\"a\":\"b\",\"c\":null}", "{", "42"};
  for (std::size_t i = 0; i < unreadable.size(); ++i) RawRow(*store, "bad" + std::to_string(i), 5, 0, 0, 0, unreadable[i]);
  RawRow(*store, "good", 0, 0, 0, 0);
  // The first load meets the ten and deletes them; the good row follows at
  // the latest on the next load.
  std::vector<std::string> codes = Codes(store->LoadPendingRequests());
  if (codes.empty()) codes = Codes(store->LoadPendingRequests());
  EXPECT_EQ(codes, (std::vector<std::string>{"good"}));
  SQLite::Database db(store->path().string());
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM vexlor_events WHERE event_code LIKE 'bad%'").getInt(), 0);
  EXPECT_EQ(db.execAndGet("SELECT running FROM vexlor_events WHERE event_code = 'good'").getInt(), 1);
}

TEST_F(StoreFixture, ALoadThatFailsHalfWayReturnsOnlyTheRowsItMarked) {
  auto store = Open();
  for (int i = 1; i <= 5; ++i) RawRow(*store, "e" + std::to_string(i), 0, 0, 0, 0);
  {
    // A database error on marking the third row.
    SQLite::Database db(store->path().string(), SQLite::OPEN_READWRITE);
    db.exec("CREATE TRIGGER fail_third BEFORE UPDATE OF running ON vexlor_events WHEN NEW.id = 3 AND NEW.running = 1 "
            "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  }
  EXPECT_EQ(Codes(store->LoadPendingRequests()), (std::vector<std::string>{"e1", "e2"}));
  {
    SQLite::Database db(store->path().string(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("SELECT group_concat(id) FROM (SELECT id FROM vexlor_events WHERE running = 1 ORDER BY id)")
                  .getString(),
              "1,2");
    db.exec("DROP TRIGGER fail_third");
  }
  // The rows handed out stay out; the rest come next, each once.
  EXPECT_EQ(Codes(store->LoadPendingRequests()), (std::vector<std::string>{"e3", "e4", "e5"}));
  EXPECT_TRUE(store->LoadPendingRequests().empty());
}

// The three stores share one file and differ only in whether the key's mutex name is already in
// the set when they open.
TEST_F(StoreFixture, TheFirstProcessOfAKeyFreesRowsACrashLeftRunning) {
  {
    auto store = Open();
    RawRow(*store, "left", 0, 0, 0, 1);
  }
  // A second store in the same process: the mutex exists, rows stay held.
  {
    auto second = Open();
    EXPECT_TRUE(second->LoadPendingRequests().empty());
  }
  // A new process (no mutex held): rows are pending again.
  mutexes.clear();
  // With the name gone from the set, Init takes itself for the first process of the key and resets
  // the row to pending.
  auto third = Open();
  EXPECT_EQ(Codes(third->LoadPendingRequests()), (std::vector<std::string>{"left"}));
}

TEST_F(StoreFixture, ADamagedDatabaseIsMovedAsideAndANewOneTakesEvents) {
  std::filesystem::path file = dir / "vc_7KRD2ZPX4TNB8MHC_0e.db";
  {
    std::ofstream garbage(file, std::ios::binary);
    // 8 KiB of one letter lacks the header an SQLite file starts with. The inner scope closes the
    // stream, so the bytes are on disk before the store opens the file.
    garbage << std::string(8192, 'Z');
  }
  auto store = Open();
  VexlorRequest r;
  r.event_code = "after";
  EXPECT_GT(store->Insert(r, false), 0);
  // The suffix can be predicted because the fixture's clock stands still.
  EXPECT_TRUE(std::filesystem::exists(dir / ("vc_7KRD2ZPX4TNB8MHC_0e.db.corrupt-" + std::to_string(now))));
  EXPECT_EQ(Codes(store->LoadPendingRequests()), (std::vector<std::string>{"after"}));
}

// A folder cannot be opened as a database, and this is not the damaged-file case, so Init reports
// failure. Open() is not used here because it expects success. The calls after it show that a
// store without a database answers with 0 and an empty list.
TEST_F(StoreFixture, AFolderThatCannotBeADatabaseFailsInitCleanly) {
  std::filesystem::create_directories(dir / "vc_7KRD2ZPX4TNB8MHC_0e.db");  // a folder in the file's place
  RequestStorage store(Platform());
  config.db_path = dir.string();
  EXPECT_FALSE(store.Init(config.db_path, config));
  VexlorRequest r;
  EXPECT_EQ(store.Insert(r, false), 0);
  EXPECT_TRUE(store.LoadPendingRequests().empty());
}

}  // namespace
}  // namespace telemetry

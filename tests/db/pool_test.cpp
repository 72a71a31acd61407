/*
 * Tests the connection pool. They cover the limit of eight loans and the time-out for a ninth, the
 * settings each new connection gets, idle retirement down to a one-connection reserve, and the
 * error text when no connection can be opened. They also cover the pause that waits for every loan
 * to come back, retiring and reopening connections behind that pause, sharing the file with a
 * connection from another process, and `init_pool` building folders, schema and private files.
 * Most tests borrow through the patient helpers so a slow start does not fail them. Loans are held
 * in vectors or optionals, and destroying one returns it to the pool.
 */
#include "db/pool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "support/outside_connection.hpp"
#include "support/patient_pool.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

// Points the pool at the store file inside `dir`. The connection wait is cut to half a second so
// tests that expect a time-out end quickly; every other option keeps its default.
db::PoolOptions options_for(const testing_support::TempDir& dir) {
  db::PoolOptions o;
  o.path = (dir / db::kDatabaseFileName).string();
  o.connection_timeout = 500ms;
  return o;
}

std::string pragma(db::Connection& conn, const char* name) {
  auto stmt = db::Statement::prepare(conn, std::string("PRAGMA ") + name);
  EXPECT_TRUE(stmt && *stmt->step());
  return std::string(stmt->text(0));
}

// Eight loans are granted. A ninth waits the full 500 ms set by options_for and then fails with
// the bare time-out text.
TEST(DbPool, LendsAtMostEightAndTheNinthTimesOut) {
  testing_support::TempDir dir;
  auto pool = testing_support::open_pool_patiently(options_for(dir));
  ASSERT_TRUE(pool);
  std::vector<db::DbConnection> held;
  for (int i = 0; i < 8; ++i) {
    auto conn = testing_support::borrow_patiently(**pool);
    ASSERT_TRUE(conn) << i;
    held.push_back(std::move(*conn));
  }
  // Called directly rather than through the patient helper, because the time-out itself is under
  // test.
  auto ninth = (*pool)->get();
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().text, "timed out waiting for connection");

  // A waiting ninth borrower gets the first connection returned.
  auto waiter = std::async(std::launch::async, [&] { return (*pool)->get().has_value(); });
  // Gives the async borrower time to start waiting before a loan comes back; without this sleep
  // the return could come first and no waiter would be tested.
  std::this_thread::sleep_for(100ms);
  // Destroying the last held connection returns it to the pool, which hands it to the waiter.
  held.pop_back();
  EXPECT_TRUE(waiter.get());
  // Still eight: the returned connection is passed on, not closed and replaced by a new one.
  EXPECT_EQ((*pool)->state().connections, 8u);
}

// Two connections are checked so the settings are shown to run on each one opened, not just the
// first.
TEST(DbPool, EveryNewConnectionRunsTheSettings) {
  testing_support::TempDir dir;
  auto pool = testing_support::open_pool_patiently(options_for(dir));
  ASSERT_TRUE(pool);
  auto first = testing_support::borrow_patiently(**pool);
  auto second = testing_support::borrow_patiently(**pool);
  ASSERT_TRUE(first && second);
  for (auto* conn : {&*first, &*second}) {
    EXPECT_EQ(pragma(**conn, "journal_mode"), "wal");
    EXPECT_EQ(pragma(**conn, "busy_timeout"), "15000");
    EXPECT_EQ(pragma(**conn, "foreign_keys"), "1");
    // A negative cache_size is a size in KiB rather than in pages, and synchronous 1 is NORMAL.
    EXPECT_EQ(pragma(**conn, "cache_size"), "-8000");
    EXPECT_EQ(pragma(**conn, "synchronous"), "1");
  }
}

TEST(DbPool, RetiresIdleConnectionsAndKeepsAReserve) {
  testing_support::TempDir dir;
  auto options = options_for(dir);
  // An idle time of 100 ms with a check every 50 ms lets retirement happen within the polling loop
  // below.
  options.idle_timeout = 100ms;
  options.reaper_period = 50ms;
  auto pool = testing_support::open_pool_patiently(options);
  ASSERT_TRUE(pool);
  {
    // Four loans at once force the pool to open at least four connections; at the closing brace
    // all four return and sit idle.
    std::vector<db::DbConnection> held;
    for (int i = 0; i < 4; ++i) {
      auto conn = testing_support::borrow_patiently(**pool);
      ASSERT_TRUE(conn) << i;
      held.push_back(std::move(*conn));
    }
  }
  // At least four, since the pool may have opened more than it lent.
  EXPECT_GE((*pool)->state().connections, 4u);
  // The generous deadline only guards against a slow machine; polling every 5 ms normally sees the
  // count reach one long before it.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Retirement closes the idle connections and opens the reserve of one
  // afresh (which in turn retires and reopens, with timeouts this short).
  bool down_to_reserve = false;
  while (!down_to_reserve && std::chrono::steady_clock::now() < deadline) {
    down_to_reserve = (*pool)->state().connections == 1;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(down_to_reserve);
  auto conn = testing_support::borrow_patiently(**pool);
  ASSERT_TRUE(conn);
  // A connection lent after retirement still carries the settings, so reopened connections run
  // them too.
  EXPECT_EQ(pragma(**conn, "busy_timeout"), "15000");
}

TEST(DbPool, ReportsWhyConnectionsCannotBeOpened) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / db::kDatabaseFileName);  // a folder in the file's place
  // Every open fails here, so open gives up after the connection wait. Its error starts with the
  // time-out text followed by the cause; `rfind(prefix, 0) == 0` tests that prefix.
  auto pool = db::DbPool::open(options_for(dir));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().text.rfind("timed out waiting for connection: ", 0), 0u)
      << pool.error().text;
}

TEST(PoolPause, TimesOutWhileALoanIsOutAndThenLendsAsBefore) {
  testing_support::TempDir dir;
  auto pool = testing_support::open_pool_patiently(options_for(dir));
  ASSERT_TRUE(pool);
  {
    auto held = testing_support::borrow_patiently(**pool);
    ASSERT_TRUE(held);
    auto pause = (*pool)->pause_lending();
    // A pause needs every loan back; with one held it waits the 500 ms and fails.
    ASSERT_FALSE(pause);
    EXPECT_EQ(pause.error().text, "timed out waiting for connection");
    EXPECT_TRUE((*pool)->get());  // lending resumed at once
  }
  // The loan came back at the brace, so a pause is now granted. The pause is dropped at once,
  // which resumes lending.
  EXPECT_TRUE((*pool)->pause_lending());
}

TEST(PoolPause, LendsNothingWhilePausedAndWaitingBorrowersGetTheirTurnAfter) {
  testing_support::TempDir dir;
  auto options = options_for(dir);
  // Two seconds is long enough for the waiter below to outlast the pause and still get a loan.
  options.connection_timeout = 2s;
  auto pool = testing_support::open_pool_patiently(options);
  ASSERT_TRUE(pool);
  std::future<bool> waiter;
  {
    auto pause = (*pool)->pause_lending();
    ASSERT_TRUE(pause);
    EXPECT_FALSE((*pool)->get());  // the whole wait passes without a loan
    // This borrower starts waiting while the pause is held; leaving the scope destroys the pause,
    // and the waiter must then be served within its own wait.
    waiter = std::async(std::launch::async, [&] { return (*pool)->get().has_value(); });
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(waiter.get());
}

TEST(PoolPause, WaitsForTheLoansToComeBack) {
  testing_support::TempDir dir;
  auto options = options_for(dir);
  // A long wait, so the pause outlasts the returner's 100 ms delay instead of timing out.
  options.connection_timeout = 30s;
  auto pool = db::DbPool::open(options);
  ASSERT_TRUE(pool);
  auto borrowed = (*pool)->get();
  ASSERT_TRUE(borrowed);
  // Held in an optional so the returner thread can reset it, which returns the loan.
  std::optional<db::DbConnection> held(std::move(*borrowed));
  // The returner begins its delay only once this thread is about to call pause_lending, so the
  // write on the loan happens while the pause is waiting.
  std::promise<void> paused_started;
  auto returner = std::async(std::launch::async, [&] {
    paused_started.get_future().wait();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE((*held)->exec("CREATE TABLE written_on_loan (x)"));
    held.reset();
  });
  paused_started.set_value();
  auto pause = (*pool)->pause_lending();
  ASSERT_TRUE(pause);
  returner.get();
  // The pause's connection sees the table written on the loan, which shows the pause was granted
  // only after that loan came back.
  auto found = db::Statement::prepare(pause->connection(), "SELECT * FROM written_on_loan");
  EXPECT_TRUE(found) << "the pause began before the loan's write came back";
}

// After a reset, no connection opened before it is lent again: a marker that
// lives only in the old connections (a temporary table) is gone from all.
TEST(PoolPause, RetiredConnectionsAreNeverLentAgain) {
  testing_support::TempDir dir;
  auto pool = testing_support::open_pool_patiently(options_for(dir));
  ASSERT_TRUE(pool);
  {
    std::vector<db::DbConnection> old;
    for (int i = 0; i < 8; ++i) {
      auto conn = testing_support::borrow_patiently(**pool);
      ASSERT_TRUE(conn);
      // A temporary table lives only in the connection that made it, so it marks that connection.
      ASSERT_TRUE((*conn)->exec("CREATE TEMP TABLE old_connection (x)"));
      old.push_back(std::move(*conn));
    }
  }
  {
    auto pause = (*pool)->pause_lending();
    ASSERT_TRUE(pause);
    pause->retire_connections();
    // Retiring closes every connection: none remain until reopen opens a single fresh one.
    EXPECT_EQ((*pool)->state().connections, 0u);
    ASSERT_TRUE(pause->reopen());
    EXPECT_EQ((*pool)->state().connections, 1u);
  }
  std::vector<db::DbConnection> lent;
  for (int i = 0; i < 8; ++i) {
    auto conn = testing_support::borrow_patiently(**pool);
    ASSERT_TRUE(conn) << i;
    // Preparing fails because the marker table is absent, so each of the eight loans is a
    // connection opened after the reset.
    EXPECT_FALSE(db::Statement::prepare(**conn, "SELECT * FROM temp.old_connection")) << i;
    EXPECT_EQ(pragma(**conn, "busy_timeout"), "15000");
    lent.push_back(std::move(*conn));
  }
}

// A time-out names the latest failure to open a connection, but not one that
// a later open has cured.
TEST(DbPool, TimeOutLeavesOutACuredOpenFailure) {
  testing_support::TempDir dir;
  const auto file = dir / db::kDatabaseFileName;
  // While a folder stands at the file's path every open fails; removing it after 300 ms lets a
  // later attempt succeed within the 2 s wait.
  std::filesystem::create_directories(file);  // a folder in the file's place
  auto options = options_for(dir);
  options.connection_timeout = 2s;
  auto opening = std::async(std::launch::async, [&] { return db::DbPool::open(options); });
  std::this_thread::sleep_for(300ms);  // long enough for attempts to fail
  std::filesystem::remove(file);
  auto pool = opening.get();
  ASSERT_TRUE(pool) << pool.error().text;

  std::vector<db::DbConnection> held;
  for (int i = 0; i < 8; ++i) {
    auto conn = testing_support::borrow_patiently(**pool);
    ASSERT_TRUE(conn) << i;
    held.push_back(std::move(*conn));
  }
  auto ninth = (*pool)->get();
  ASSERT_FALSE(ninth);
  // The exact text, with no ": cause" suffix, because the earlier failure was cured by a later
  // successful open.
  EXPECT_EQ(ninth.error().text, "timed out waiting for connection");
}

// Side files of `file` that this process still holds open after they were
// deleted.
std::vector<std::string> deleted_side_files(const std::filesystem::path& file) {
  std::vector<std::string> deleted;
  // On Linux the target of an open descriptor whose file was removed ends in " (deleted)". Side
  // files are those named after the store path plus a dash.
  for (const std::string& target : testing_support::open_file_targets(::getpid())) {
    if (target.starts_with(file.string() + "-") && target.ends_with(" (deleted)")) {
      deleted.push_back(target);
    }
  }
  return deleted;
}

// The pool and a connection of another process share the file. Growing the
// pool opens connections while the older ones hold the engine's locks; if
// those locks were lost, the outside connection, closing, would take itself
// for the last one and delete the journal that the pool still writes into.
TEST(DbPool, SharesTheFileWithAnOutsideConnectionWhileGrowing) {
  testing_support::TempDir dir;
  const auto file = dir / db::kDatabaseFileName;
  {
    // The first pool creates the table and then closes fully before the rounds begin.
    auto pool = testing_support::open_pool_patiently(options_for(dir));
    ASSERT_TRUE(pool);
    auto conn = testing_support::borrow_patiently(**pool);
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("CREATE TABLE notes (text TEXT)"));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto pool = testing_support::open_pool_patiently(options_for(dir));
    ASSERT_TRUE(pool);
    auto service = [&](const std::string& sql) {
      auto conn = testing_support::borrow_patiently(**pool);
      EXPECT_TRUE(conn) << conn.error().text;
      return conn ? testing_support::query_text(**conn, sql) : std::string();
    };

    // The outside connection reads once, so it has the file open while the pool grows.
    testing_support::OutsideConnection outside(file);
    outside.query("SELECT COUNT(*) FROM notes");
    {
      // Eight loans at once make the pool open new connections while earlier ones have just read
      // the table.
      std::vector<db::DbConnection> held;
      for (int i = 0; i < 8; ++i) {
        auto conn = testing_support::borrow_patiently(**pool);
        ASSERT_TRUE(conn);
        testing_support::query_text(**conn, "SELECT COUNT(*) FROM notes");
        held.push_back(std::move(*conn));
      }
    }
    // If the outside connection closes believing it is the last one, it may remove side files the
    // pool still uses; the checks that follow detect that.
    outside.close();

    const std::string mine = "service " + std::to_string(round);
    service("INSERT INTO notes VALUES ('" + mine + "')");
    // No side file of the store may be held open after deletion.
    EXPECT_EQ(deleted_side_files(file), std::vector<std::string>());
    testing_support::OutsideConnection fresh(file);
    EXPECT_EQ(fresh.query("SELECT COUNT(*) FROM notes WHERE text = '" + mine + "'"), "1");
    const std::string theirs = "outside " + std::to_string(round);
    fresh.query("INSERT INTO notes VALUES ('" + theirs + "')");
    // Writes by each side are visible to the other.
    EXPECT_EQ(service("SELECT COUNT(*) FROM notes WHERE text = '" + theirs + "'"), "1");
    fresh.close();
  }
  testing_support::OutsideConnection check(file);
  // Two rows per round over three rounds.
  EXPECT_EQ(check.query("SELECT COUNT(*) FROM notes"), "6");
  EXPECT_EQ(check.query("PRAGMA integrity_check"), "ok");
}

TEST(InitPool, CreatesFolderChainSchemaAndPrivateFiles) {
  testing_support::TempDir dir;
  const auto data = dir / "a/b/data";
  auto pool = db::init_pool(data.string());
  ASSERT_TRUE(pool) << pool.error();
  auto conn = (*pool)->get();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(db::run_migrations(**conn));
  // Migrations are idempotent: the second run leaves the schema counts below unchanged.
  ASSERT_TRUE(db::run_migrations(**conn));  // a second run changes nothing

  auto count = db::Statement::prepare(**conn,
                                      "SELECT type, COUNT(*) FROM sqlite_master WHERE name NOT "
                                      "LIKE 'sqlite_%' GROUP BY type ORDER BY type");
  ASSERT_TRUE(count);
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->text(0), "index");
  EXPECT_EQ(count->integer(1), 7);
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->text(0), "table");
  EXPECT_EQ(count->integer(1), 3);

  // The -wal and -shm files exist because connections use WAL mode. Mode 0600 means only the owner
  // may read and write each file.
  for (const char* name : {"qelvo_ads.db", "qelvo_ads.db-wal", "qelvo_ads.db-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((data / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(InitPool, FailsWhenTheFolderCannotBeMade) {
  testing_support::TempDir dir;
  std::ofstream(dir / "file") << "x";
  // A regular file in the path means the folder chain cannot be created.
  EXPECT_FALSE(db::init_pool((dir / "file/data").string()));
}

}  // namespace

/*
 * Helpers that open a migrated WAL store in a test folder, read one value back as text, swap the
 * ads table for a view that fails on its third row, and copy a database whole or read only its
 * main file.
 */
#include "support/store_db.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "db/schema.hpp"

namespace testing_support {

db::Connection open_store(const TempDir& dir, const std::string& file) {
  auto conn = db::Connection::open((dir / file).string());
  if (!conn) throw std::runtime_error("open: " + conn.error().text);
  // The busy time-out is in milliseconds, so writers from other connections are waited on for up
  // to 15 seconds before SQLITE_BUSY.
  if (auto set = conn->exec("PRAGMA busy_timeout=15000; PRAGMA journal_mode=WAL;"); !set) {
    throw std::runtime_error("settings: " + set.error().text);
  }
  if (auto made = db::run_migrations(*conn); !made) {
    throw std::runtime_error("migrations: " + made.error().text);
  }
  return std::move(*conn);
}

std::string query_text(db::Connection& conn, std::string_view sql) {
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) throw std::runtime_error("prepare: " + stmt.error().text);
  auto row = stmt->step();
  if (!row) throw std::runtime_error("step: " + row.error().text);
  // A missing row and a NULL both give "NULL", so a text column holding "NULL" cannot be told
  // apart from them.
  if (!*row || stmt->kind(0) == db::ValueKind::Null) return "NULL";
  return std::string(stmt->text(0));
}

void replace_ads_with_failing_view(db::Connection& conn) {
  // For id 3, -9223372036854775805 - 3 is -9223372036854775808, the smallest 64-bit integer, and
  // its absolute value does not fit, so abs raises the overflow. The other ids give a NULL
  // like_count.
  auto made = conn.exec(R"sql(
    DROP TABLE IF EXISTS ads;
    CREATE TABLE stored (id INTEGER PRIMARY KEY, total_score REAL DEFAULT -1);
    INSERT INTO stored (id) VALUES (1), (2), (3), (4);
    CREATE VIEW ads AS SELECT id, NULL AS headline, NULL AS first_seen,
        CASE WHEN id = 3 THEN abs(-9223372036854775805 - id) END AS like_count,
        NULL AS comment_count, NULL AS share_count, NULL AS times_seen,
        NULL AS longevity_days, NULL AS lp_has_video, NULL AS lp_has_form,
        NULL AS lp_has_cta, NULL AS headline_score, NULL AS freshness_score,
        NULL AS engagement_score, NULL AS saturation_penalty, total_score, NULL AS rank
      FROM stored;
    CREATE TRIGGER write_through INSTEAD OF UPDATE ON ads BEGIN
      UPDATE stored SET total_score = NEW.total_score WHERE id = OLD.id;
    END;
  )sql");
  if (!made) throw std::runtime_error("failing view: " + made.error().text);
}

void copy_database(db::Connection& source, db::Connection& target) {
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (!backup) throw std::runtime_error(sqlite3_errmsg(target.handle()));
  // A page count of -1 copies every page in a single step.
  const int stepped = sqlite3_backup_step(backup, -1);
  // Finish is called before the checks so the backup object is released even when the step failed.
  const int finished = sqlite3_backup_finish(backup);
  // The step's error is reported ahead of the finish result.
  if (stepped != SQLITE_DONE || finished != SQLITE_OK)
    throw std::runtime_error(sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished));
}

std::string query_file_alone(const std::filesystem::path& file, std::string_view sql) {
  TempDir copy_dir;
  // Only the main file is copied, not its -wal file, so the copy holds just what has been
  // checkpointed so far.
  std::filesystem::copy_file(file, copy_dir / "copy.db");
  auto copy = db::Connection::open((copy_dir / "copy.db").string());
  if (!copy) throw std::runtime_error(copy.error().text);
  return query_text(*copy, sql);
}

}  // namespace testing_support

/*
 * Reads a service database file back after a run through the SQLite C API: every row of table ads
 * into a map keyed by fingerprint, or the first row of the engine's integrity check. Connections
 * and statements sit in unique_ptrs with the project's closer and finalizer, so every return or
 * throw releases them. The helpers open, prepare and step turn each engine failure into a
 * runtime_error that names the file.
 */
#include "stress/store_check.hpp"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "db/sqlite.hpp"

namespace stress {

namespace {

constexpr const char* kStoredAds =
    "SELECT fingerprint, headline, advertiser, ad_label, lp_url, raw_data, page_position, "
    "like_count, comment_count, share_count FROM ads";
constexpr const char* kIntegrityCheck = "PRAGMA integrity_check";

using Handle = std::unique_ptr<sqlite3, db::SqliteCloser>;
using Query = std::unique_ptr<sqlite3_stmt, db::StatementFinalizer>;

Handle open(const std::filesystem::path& file, Access access) {
  // Checked first because with ReadWrite the CREATE flag would otherwise make a new empty database
  // in place of a missing file.
  if (!std::filesystem::exists(file)) throw std::runtime_error(file.string() + " is missing");
  sqlite3* raw = nullptr;
  const int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY
                                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  Handle conn(nullptr);
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // sqlite3_open_v2 can hand back a handle even when it fails. Taking ownership before the check
  // closes that handle when the throw below unwinds, after its error text has been read.
  conn.reset(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("cannot open " + file.string() + ": " + sqlite3_errmsg(raw));
  }
  // Waits up to 15 s for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 15000);
  return conn;
}

Query prepare(sqlite3* conn, const std::filesystem::path& file, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, sql, -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot read " + file.string() + ": " + sqlite3_errmsg(conn));
  }
  return Query(raw);
}

// Steps once: true for a row, false when done; throws on a failure.
bool step(sqlite3* conn, const std::filesystem::path& file, sqlite3_stmt* query) {
  const int rc = sqlite3_step(query);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error("cannot read " + file.string() + ": " + sqlite3_errmsg(conn));
}

std::string text(sqlite3_stmt* row, int col) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, col));
  // A NULL column gives a null pointer and so an empty string. The length comes from
  // sqlite3_column_bytes, called after the text conversion, so the result keeps any embedded zero
  // bytes.
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, col)))
               : std::string();
}

}  // namespace

StoredAds read_stored_ads(const std::filesystem::path& file, Access access) {
  const Handle conn = open(file, access);
  const Query query = prepare(conn.get(), file, kStoredAds);
  StoredAds ads;
  while (step(conn.get(), file, query.get())) {
    sqlite3_stmt* row = query.get();
    // emplace keeps the first row for a repeated fingerprint. The integer columns read a NULL as
    // 0.
    ads.emplace(text(row, 0),
                AdFields{text(row, 1), text(row, 2), text(row, 3), text(row, 4), text(row, 5),
                         sqlite3_column_int64(row, 6), sqlite3_column_int64(row, 7),
                         sqlite3_column_int64(row, 8), sqlite3_column_int64(row, 9)});
  }
  return ads;
}

std::string integrity_of(const std::filesystem::path& file, Access access) {
  try {
    const Handle conn = open(file, access);
    const Query check = prepare(conn.get(), file, kIntegrityCheck);
    // Only the first row of the check is returned; a check that yields no row gives "no answer".
    return step(conn.get(), file, check.get()) ? text(check.get(), 0) : "no answer";
  } catch (const std::exception& e) {
    // Any failure to open, prepare or step becomes the returned text, so callers always get a
    // string to compare with "ok".
    return e.what();
  }
}

}  // namespace stress

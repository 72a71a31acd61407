/*
 * Creates the SQLite database file's folder, opens the connection pool on that file, and creates
 * the schema from four SQL pieces. The pieces are the ads table, its indexes, the scan log table
 * and the settings table. They are kept apart so that run_migrations can run all four while
 * recreate_tables skips the indexes, which lets a caller load rows before building them. run_batch
 * runs the pieces on one connection in the order given and returns the first failure. Every
 * statement uses IF NOT EXISTS, so running either function again leaves existing tables and
 * indexes as they are.
 */
#include "db/schema.hpp"

#include <filesystem>
#include <system_error>

namespace db {

namespace {

// The schema in pieces, so that a store can be filled before its indexes
// are made.
constexpr const char* kAdsTable = R"sql(
CREATE TABLE IF NOT EXISTS ads (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    fingerprint TEXT UNIQUE NOT NULL,
    headline TEXT,
    advertiser TEXT,
    source_url TEXT,
    lp_url TEXT,
    lp_final_url TEXT,
    image_url TEXT,
    video_url TEXT,
    thumbnail_url TEXT,
    image_local_path TEXT,
    screenshot_path TEXT,
    lp_html_path TEXT,
    ad_label TEXT,
    category TEXT,
    page_position INTEGER,
    headline_word_count INTEGER,
    headline_has_number BOOLEAN DEFAULT 0,
    headline_has_question BOOLEAN DEFAULT 0,
    headline_patterns TEXT,
    lp_has_video BOOLEAN DEFAULT 0,
    lp_has_form BOOLEAN DEFAULT 0,
    lp_has_cta BOOLEAN DEFAULT 0,
    lp_cta_text TEXT,
    lp_word_count INTEGER,
    like_count INTEGER DEFAULT 0,
    comment_count INTEGER DEFAULT 0,
    share_count INTEGER DEFAULT 0,
    emoji_reactions TEXT,
    first_seen TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    last_seen TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    times_seen INTEGER DEFAULT 1,
    longevity_days REAL DEFAULT 0,
    headline_score REAL DEFAULT 0,
    engagement_score REAL DEFAULT 0,
    image_score REAL DEFAULT 0,
    lp_score REAL DEFAULT 0,
    freshness_score REAL DEFAULT 0,
    saturation_penalty REAL DEFAULT 0,
    network_signal_score REAL DEFAULT 0,
    velocity_score REAL DEFAULT 0,
    multi_network_score REAL DEFAULT 0,
    portfolio_score REAL DEFAULT 0,
    proven_score REAL DEFAULT 0,
    total_score REAL DEFAULT 0,
    rank INTEGER,
    raw_data TEXT
);
)sql";

// The two score indexes here are the ones score_indexes.cpp may drop and rebuild. It does so only
// when the stored text of an index equals its own create statement, so any change to their columns
// or order here needs the matching change there.
constexpr const char* kAdsIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_ads_fingerprint ON ads(fingerprint);
CREATE INDEX IF NOT EXISTS idx_ads_total_score ON ads(total_score DESC);
CREATE INDEX IF NOT EXISTS idx_ads_first_seen ON ads(first_seen DESC);
CREATE INDEX IF NOT EXISTS idx_ads_last_seen ON ads(last_seen DESC);
CREATE INDEX IF NOT EXISTS idx_ads_longevity ON ads(longevity_days DESC);
CREATE INDEX IF NOT EXISTS idx_ads_ad_label_score ON ads(ad_label, total_score DESC);
CREATE INDEX IF NOT EXISTS idx_ads_advertiser ON ads(advertiser);
)sql";

// A new scan_log row starts with status 'running' and zero counts. finished_at and error stay NULL
// until something sets them.
constexpr const char* kScanLogTable = R"sql(
CREATE TABLE IF NOT EXISTS scan_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    finished_at TIMESTAMP,
    ads_found INTEGER DEFAULT 0,
    ads_new INTEGER DEFAULT 0,
    ads_updated INTEGER DEFAULT 0,
    status TEXT DEFAULT 'running',
    error TEXT
);
)sql";

// key is the primary key, so the INSERT OR REPLACE in settings.cpp keeps exactly one value per
// key.
constexpr const char* kSettingsTable = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
)sql";

// Runs the pieces in order, stopping at the first failing statement.
DbResult<void> run_batch(Connection& conn, std::initializer_list<const char*> pieces) {
  // Order matters: the indexes name table ads, so kAdsTable must run before kAdsIndexes.
  for (const char* sql : pieces) {
    // On the first failure the function returns at once and the remaining pieces are not run.
    if (auto done = conn.exec(sql); !done) return done;
  }
  return {};
}

}  // namespace

// Both kinds of failure, folder and pool, come back as plain text.
boost::system::result<std::unique_ptr<DbPool>, std::string> init_pool(const std::string& data_dir) {
  // An empty data_dir skips folder creation. database_path then yields just the file name, which
  // resolves in the working folder.
  if (!data_dir.empty()) {
    std::error_code ec;
    // The error_code overload does not throw, and a folder that already exists is no error.
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return ec.message();
  }
  PoolOptions options;
  options.path = database_path(data_dir);
  auto pool = DbPool::open(std::move(options));
  // Only the error's text is kept; its code is dropped.
  if (!pool) return pool.error().text;
  return std::move(*pool);
}

std::string database_path(const std::string& data_dir) {
  // Example: data_dir "data" gives "data" joined to kDatabaseFileName with the platform's path
  // separator; an empty data_dir gives the bare file name.
  return (std::filesystem::path(data_dir) / kDatabaseFileName).string();
}

DbResult<void> run_migrations(Connection& conn) {
  return run_batch(conn, {kAdsTable, kAdsIndexes, kScanLogTable, kSettingsTable});
}

DbResult<void> recreate_tables(Connection& conn) {
  return run_batch(conn, {kAdsTable, kScanLogTable, kSettingsTable});
}

}  // namespace db

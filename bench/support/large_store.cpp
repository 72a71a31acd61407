/*
 * Writes a store of count ads straight into one SQLite file. build_large_store recreates the
 * tables, then inserts every ad in a single transaction through one prepared statement, in batches
 * from make_sample_ads and make_headlines. Afterwards it runs the migrations and truncates the
 * write-ahead log. Ages, times seen and longevity come from each ad's serial number, and both
 * generators are seeded from the batch's first serial.
 */
#include "support/large_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "support/headlines.hpp"
#include "support/sample_ads.hpp"

namespace bench_support {

namespace {

constexpr std::string_view kInsertSql =
    "INSERT INTO ads (fingerprint, headline, advertiser, source_url, lp_url, lp_final_url, "
    "image_url, video_url, thumbnail_url, ad_label, category, page_position, "
    "headline_word_count, headline_has_number, headline_has_question, headline_patterns, "
    "lp_has_video, lp_has_form, lp_has_cta, lp_cta_text, like_count, comment_count, "
    "share_count, emoji_reactions, raw_data, first_seen, last_seen, times_seen, "
    "longevity_days) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, datetime('now', ?26), "
    "datetime('now', ?27), ?28, ?29)";

// The scanner keeps the page's own record of the ad; about 700 bytes.
std::string raw_data(std::size_t serial) {
  // Each of the 24 slots ends with a comma, and back() then turns the last comma into the closing
  // bracket, e.g. serial 5 gives {"id":5,"slots":[...,{"w":300,"h":250,"pos":23}]}.
  std::string raw = R"({"id":)" + std::to_string(serial) + R"(,"slots":[)";
  for (int slot = 0; slot < 24; ++slot) {
    raw += R"({"w":300,"h":250,"pos":)" + std::to_string(slot) + "},";
  }
  raw.back() = ']';
  raw += '}';
  return raw;
}

// Deterministic spreads by serial number (multiplicative hashing).
std::string seconds_ago(std::uint64_t seconds) {
  // The text is an offset for SQLite's datetime('now', ...), e.g. 7200 gives "-7200 seconds", two
  // hours back.
  return fmt::format("-{} seconds", seconds);
}

void insert_batch(db::Statement& insert, std::size_t first, std::size_t count) {
  const auto ads = make_sample_ads(count, first + 1);
  const auto headlines = make_headlines(count, static_cast<unsigned>(first + 7));
  for (std::size_t i = 0; i < count; ++i) {
    const models::IngestAd& ad = ads[i];
    const std::uint64_t serial = first + i;
    const std::string raw = raw_data(serial);
    // First seen a whole number of hours before its insertion, so that no
    // ad's freshness moves within the hour after the store is built.
    const std::uint64_t age = (serial * 2654435761u) % 5184000 / 3600 * 3600;
    const std::string first_seen = seconds_ago(age);
    // Last seen is a third of the age, e.g. 226800 / 3 = 75600 seconds, 21 hours ago.
    const std::string last_seen = seconds_ago(age / 3);
    insert.reset();
    insert.bind(1, ad.fingerprint);
    insert.bind(2, headlines[i]);
    insert.bind(3, ad.advertiser);
    insert.bind(4, ad.source_url);
    insert.bind(5, ad.lp_url);
    insert.bind(6, ad.lp_final_url);
    insert.bind(7, ad.image_url);
    insert.bind(8, ad.video_url);
    insert.bind(9, ad.thumbnail_url);
    insert.bind(10, ad.ad_label);
    insert.bind(11, ad.category);
    insert.bind(12, ad.page_position);
    insert.bind(13, ad.headline_word_count);
    insert.bind(14, ad.headline_has_number.value_or(false));
    insert.bind(15, ad.headline_has_question.value_or(false));
    insert.bind(16, ad.headline_patterns);
    insert.bind(17, ad.lp_has_video.value_or(false));
    insert.bind(18, ad.lp_has_form.value_or(false));
    insert.bind(19, ad.lp_has_cta.value_or(false));
    insert.bind(20, ad.lp_cta_text);
    insert.bind(21, ad.like_count);
    insert.bind(22, ad.comment_count);
    insert.bind(23, ad.share_count);
    insert.bind(24, ad.emoji_reactions);
    insert.bind(25, std::string_view(raw));
    insert.bind(26, std::string_view(first_seen));
    insert.bind(27, std::string_view(last_seen));
    // times_seen runs from 1 to 9, e.g. serial 1 gives 1 + 40503 % 9 = 4.
    insert.bind(28, static_cast<std::int32_t>(1 + (serial * 40503) % 9));
    // Longevity runs from 0.0 to 59.9 days in tenths, e.g. serial 1 gives 69069 % 600 = 69, so
    // 6.9.
    insert.bind(29, static_cast<double>((serial * 69069) % 600) / 10.0);
    insert.run().value();
  }
}

}  // namespace

void build_large_store(const std::filesystem::path& file, std::size_t count) {
  auto conn = db::Connection::open(file.string()).value();
  // These settings hold only for this building connection: synchronous writes are off and the
  // cache is 262144 KiB, i.e. 256 MiB.
  conn.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;").value();
  db::recreate_tables(conn).value();
  auto transaction = db::Transaction::begin(conn).value();
  {
    auto insert = db::Statement::prepare(conn, kInsertSql).value();
    for (std::size_t done = 0; done < count;) {
      // Full batches of kSampleBatchSize, with the last batch taking whatever remains of count.
      const std::size_t batch = std::min(kSampleBatchSize, count - done);
      insert_batch(insert, done, batch);
      done += batch;
    }
  }
  transaction.commit().value();
  // Migrations run only after the rows are committed.
  db::run_migrations(conn).value();
  // TRUNCATE copies the log into the database file and empties it, so the single file holds the
  // whole store when the scale benchmark copies it with copy_file.
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)").value();
}

}  // namespace bench_support

#include "stress/store_check.hpp"

#include <stdexcept>

#include "db/sqlite.hpp"

namespace stress {

namespace {

constexpr const char* kStoredAds =
    "SELECT fingerprint, headline, advertiser, ad_label, lp_url, raw_data, page_position, "
    "like_count, comment_count, share_count FROM ads";
constexpr const char* kIntegrityCheck = "PRAGMA integrity_check";

db::Connection open(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) throw std::runtime_error(file.string() + " is missing");
  auto conn = db::Connection::open(file.string());
  if (!conn) throw std::runtime_error("cannot open " + file.string() + ": " + conn.error().text);
  conn->set_busy_timeout(std::chrono::seconds(15));
  return std::move(*conn);
}

std::string text(const db::Statement& row, int col) {
  return std::string(row.text(col));
}

}  // namespace

StoredAds read_stored_ads(const std::filesystem::path& file) {
  auto conn = open(file);
  auto query = db::Statement::prepare(conn, kStoredAds);
  if (!query) throw std::runtime_error("cannot read " + file.string() + ": " + query.error().text);
  StoredAds ads;
  for (;;) {
    auto row = query->step();
    if (!row) throw std::runtime_error("cannot read " + file.string() + ": " + row.error().text);
    if (!*row) break;
    ads.emplace(text(*query, 0), AdFields{text(*query, 1), text(*query, 2), text(*query, 3),
                                          text(*query, 4), text(*query, 5), query->integer(6),
                                          query->integer(7), query->integer(8), query->integer(9)});
  }
  return ads;
}

std::string integrity_of(const std::filesystem::path& file) {
  try {
    auto conn = open(file);
    auto check = db::Statement::prepare(conn, kIntegrityCheck);
    if (!check) return check.error().text;
    auto row = check->step();
    if (!row) return row.error().text;
    return *row ? text(*check, 0) : "no answer";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace stress

#pragma once
// Ingest upsert: merges a batch of scanned ads into table `ads` by
// fingerprint, as one transaction.

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "models/ingest.hpp"

namespace db {

class Connection;

struct UpsertCounts {
  std::int64_t new_count = 0;
  std::int64_t updated_count = 0;
};

// Inserts each ad whose fingerprint is new and updates each stored one as a
// new sighting, in list order, so a fingerprint repeated in the batch is
// inserted first and then updated. The batch is stored whole or not at all.
// The transaction takes the write lock at its start (BEGIN IMMEDIATE): a
// concurrent ingest then waits within the busy time-out instead of failing
// when the other one commits first.
DbResult<UpsertCounts> upsert_batch(Connection& conn, const std::vector<models::IngestAd>& ads);

// The statements of upsert_batch, kept public for the ingest benchmark's
// bare loop.
inline constexpr std::string_view kFindAdSql =
    "SELECT id, times_seen FROM ads WHERE fingerprint = ?1";

// ?1 the new times_seen, ?2..?6 the landing page and media addresses, ?7..?9
// the counts, ?10 raw_data, ?11 the fingerprint.
inline constexpr std::string_view kUpdateSightingSql =
    "UPDATE ads SET last_seen = CURRENT_TIMESTAMP, times_seen = ?1, "
    "longevity_days = ROUND(JULIANDAY('now') - JULIANDAY(first_seen), 1), "
    "lp_url = COALESCE(?2, lp_url), lp_final_url = COALESCE(?3, lp_final_url), "
    "image_url = COALESCE(?4, image_url), video_url = COALESCE(?5, video_url), "
    "thumbnail_url = COALESCE(?6, thumbnail_url), like_count = MAX(like_count, ?7), "
    "comment_count = MAX(comment_count, ?8), share_count = MAX(share_count, ?9), "
    "raw_data = COALESCE(?10, raw_data) WHERE fingerprint = ?11";

inline constexpr std::string_view kInsertAdSql =
    "INSERT INTO ads (fingerprint, headline, advertiser, source_url, lp_url, lp_final_url, "
    "image_url, video_url, thumbnail_url, ad_label, category, page_position, "
    "headline_word_count, headline_has_number, headline_has_question, headline_patterns, "
    "lp_has_video, lp_has_form, lp_has_cta, lp_cta_text, like_count, comment_count, "
    "share_count, emoji_reactions, raw_data) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)";

}  // namespace db

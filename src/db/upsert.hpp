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
// when the other one commits first. An empty batch stores nothing and so
// begins no transaction: it never waits for the lock.
DbResult<UpsertCounts> upsert_batch(Connection& conn, const std::vector<models::IngestAd>& ads);

// The statements of upsert_batch, kept public for the ingest benchmark's
// bare loop. Parameters are named after the IngestAd members they take
// (":lp_url") and bound by name; upsert.cpp checks at compile time that each
// names a member, and that the INSERT names every member in declaration
// order. Their indexes follow the order of first appearance.
inline constexpr std::string_view kFindAdSql =
    "SELECT id, times_seen FROM ads WHERE fingerprint = :fingerprint";

// :times_seen is the new count, the other parameters are the ad's members.
inline constexpr std::string_view kUpdateSightingSql =
    "UPDATE ads SET last_seen = CURRENT_TIMESTAMP, times_seen = :times_seen, "
    "longevity_days = ROUND(JULIANDAY('now') - JULIANDAY(first_seen), 1), "
    "lp_url = COALESCE(:lp_url, lp_url), lp_final_url = COALESCE(:lp_final_url, lp_final_url), "
    "image_url = COALESCE(:image_url, image_url), video_url = COALESCE(:video_url, video_url), "
    "thumbnail_url = COALESCE(:thumbnail_url, thumbnail_url), "
    "like_count = MAX(like_count, :like_count), "
    "comment_count = MAX(comment_count, :comment_count), "
    "share_count = MAX(share_count, :share_count), "
    "raw_data = COALESCE(:raw_data, raw_data) WHERE fingerprint = :fingerprint";

inline constexpr std::string_view kInsertAdSql =
    "INSERT INTO ads (fingerprint, headline, advertiser, source_url, lp_url, lp_final_url, "
    "image_url, video_url, thumbnail_url, ad_label, category, page_position, "
    "headline_word_count, headline_has_number, headline_has_question, headline_patterns, "
    "lp_has_video, lp_has_form, lp_has_cta, lp_cta_text, like_count, comment_count, "
    "share_count, emoji_reactions, raw_data) VALUES (:fingerprint, :headline, :advertiser, "
    ":source_url, :lp_url, :lp_final_url, :image_url, :video_url, :thumbnail_url, :ad_label, "
    ":category, :page_position, :headline_word_count, :headline_has_number, "
    ":headline_has_question, :headline_patterns, :lp_has_video, :lp_has_form, :lp_has_cta, "
    ":lp_cta_text, :like_count, :comment_count, :share_count, :emoji_reactions, :raw_data)";

}  // namespace db

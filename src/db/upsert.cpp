#include "db/upsert.hpp"

#include <limits>
#include <optional>

#include "db/sqlite.hpp"

namespace db {

namespace {

using models::IngestAd;

bool fits_int32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// The three statements of the upsert, prepared once per batch and reset and
// rebound for every ad. Bound texts point into the ads (no copy), which
// outlive every step.
class AdWriter {
 public:
  static DbResult<AdWriter> prepare(Connection& conn) {
    auto find = Statement::prepare(conn, kFindAdSql);
    if (!find) return find.error();
    auto update = Statement::prepare(conn, kUpdateSightingSql);
    if (!update) return update.error();
    auto insert = Statement::prepare(conn, kInsertAdSql);
    if (!insert) return insert.error();
    return AdWriter(std::move(*find), std::move(*update), std::move(*insert));
  }

  // The stored times_seen of the ad's fingerprint (NULL counting as 1), or
  // nothing when no row is stored. A lookup that fails in any other way, a
  // times_seen that is no 32-bit integer included, also gives nothing, and
  // the ad is then treated as new.
  std::optional<std::int64_t> stored_times_seen(const IngestAd& ad) {
    find_.reset();
    find_.bind(1, std::string_view(ad.fingerprint));
    auto row = find_.step();
    std::optional<std::int64_t> seen;
    if (row && *row) {
      const ValueKind kind = find_.kind(1);
      if (kind == ValueKind::Null) {
        seen = 1;
      } else if (kind == ValueKind::Integer && fits_int32(find_.integer(1))) {
        seen = find_.integer(1);
      }
    }
    find_.reset();
    return seen;
  }

  DbResult<void> update(const IngestAd& ad, std::int64_t times_seen) {
    update_.reset();
    update_.bind(1, times_seen);
    update_.bind(2, ad.lp_url);
    update_.bind(3, ad.lp_final_url);
    update_.bind(4, ad.image_url);
    update_.bind(5, ad.video_url);
    update_.bind(6, ad.thumbnail_url);
    update_.bind(7, ad.like_count.value_or(0));
    update_.bind(8, ad.comment_count.value_or(0));
    update_.bind(9, ad.share_count.value_or(0));
    update_.bind(10, ad.raw_data);
    update_.bind(11, std::string_view(ad.fingerprint));
    return update_.run();
  }

  DbResult<void> insert(const IngestAd& ad) {
    insert_.reset();
    insert_.bind(1, std::string_view(ad.fingerprint));
    insert_.bind(2, ad.headline);
    insert_.bind(3, ad.advertiser);
    insert_.bind(4, ad.source_url);
    insert_.bind(5, ad.lp_url);
    insert_.bind(6, ad.lp_final_url);
    insert_.bind(7, ad.image_url);
    insert_.bind(8, ad.video_url);
    insert_.bind(9, ad.thumbnail_url);
    insert_.bind(10, ad.ad_label);
    insert_.bind(11, ad.category);
    insert_.bind(12, ad.page_position);
    insert_.bind(13, ad.headline_word_count);
    insert_.bind(14, ad.headline_has_number.value_or(false));
    insert_.bind(15, ad.headline_has_question.value_or(false));
    insert_.bind(16, ad.headline_patterns);
    insert_.bind(17, ad.lp_has_video.value_or(false));
    insert_.bind(18, ad.lp_has_form.value_or(false));
    insert_.bind(19, ad.lp_has_cta.value_or(false));
    insert_.bind(20, ad.lp_cta_text);
    insert_.bind(21, ad.like_count.value_or(0));
    insert_.bind(22, ad.comment_count.value_or(0));
    insert_.bind(23, ad.share_count.value_or(0));
    insert_.bind(24, ad.emoji_reactions);
    insert_.bind(25, ad.raw_data);
    return insert_.run();
  }

 private:
  AdWriter(Statement find, Statement update, Statement insert)
      : find_(std::move(find)), update_(std::move(update)), insert_(std::move(insert)) {}

  Statement find_;
  Statement update_;
  Statement insert_;
};

// The next times_seen of a re-sighted ad. A count already at the 32-bit
// maximum stays there, so that the row remains readable as an Ad.
std::int64_t next_times_seen(std::int64_t stored) {
  return stored < std::numeric_limits<std::int32_t>::max() ? stored + 1 : stored;
}

}  // namespace

DbResult<UpsertCounts> upsert_batch(Connection& conn, const std::vector<IngestAd>& ads) {
  auto tx = Transaction::begin(conn);
  if (!tx) return tx.error();
  // Declared after the transaction so that the statements are finalized
  // before a rollback runs in its destructor.
  auto writer = AdWriter::prepare(conn);
  if (!writer) return writer.error();

  UpsertCounts counts;
  for (const IngestAd& ad : ads) {
    if (auto seen = writer->stored_times_seen(ad)) {
      if (auto done = writer->update(ad, next_times_seen(*seen)); !done) return done.error();
      ++counts.updated_count;
    } else {
      if (auto done = writer->insert(ad); !done) return done.error();
      ++counts.new_count;
    }
  }
  if (auto done = tx->commit(); !done) return done.error();
  return counts;
}

}  // namespace db

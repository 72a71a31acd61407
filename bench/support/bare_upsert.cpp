/*
 * Implements the bare ingest loop. The constructor prepares the lookup, sighting update and insert
 * statements once from the db layer's SQL. run then wraps the whole batch in one BEGIN IMMEDIATE
 * and COMMIT: it looks each ad up by fingerprint, then either rewrites its sighting with
 * times_seen one higher or inserts it. Every engine result is unwrapped with value(), so any
 * failure throws out of run.
 */
#include "support/bare_upsert.hpp"

#include "db/upsert.hpp"

namespace bench_support {

using models::IngestAd;

BareUpsert::BareUpsert(db::Connection& conn)
    : conn_(conn),
      find_(db::Statement::prepare(conn, db::kFindAdSql).value()),
      update_(db::Statement::prepare(conn, db::kUpdateSightingSql).value()),
      insert_(db::Statement::prepare(conn, db::kInsertAdSql).value()) {}

void BareUpsert::run(const std::vector<IngestAd>& ads) {
  // IMMEDIATE takes the write lock at the start of the batch rather than at the first write.
  conn_.exec("BEGIN IMMEDIATE").value();
  for (const IngestAd& ad : ads) {
    find_.reset();
    find_.bind(1, std::string_view(ad.fingerprint));
    if (find_.step().value()) {
      // Column 1 of the lookup row is the stored times_seen. The lookup is reset before the
      // update, so its read has ended before the same row is written.
      const std::int64_t seen = find_.integer(1);
      find_.reset();
      update(ad, seen + 1);
    } else {
      find_.reset();
      insert(ad);
    }
  }
  conn_.exec("COMMIT").value();
}

void BareUpsert::update(const IngestAd& ad, std::int64_t times_seen) {
  update_.reset();
  update_.bind(1, times_seen);
  update_.bind(2, ad.lp_url);
  update_.bind(3, ad.lp_final_url);
  update_.bind(4, ad.image_url);
  update_.bind(5, ad.video_url);
  update_.bind(6, ad.thumbnail_url);
  // Counts the ad lacks are written as 0, and at 583 missing flags as false.
  update_.bind(7, ad.like_count.value_or(0));
  update_.bind(8, ad.comment_count.value_or(0));
  update_.bind(9, ad.share_count.value_or(0));
  update_.bind(10, ad.raw_data);
  // The fingerprint is bound last because it is the key the UPDATE selects the row by.
  update_.bind(11, std::string_view(ad.fingerprint));
  update_.run().value();
}

void BareUpsert::insert(const IngestAd& ad) {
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
  insert_.run().value();
}

}  // namespace bench_support

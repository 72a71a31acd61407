/*
 * Tests of db::upsert_batch, run against a fresh store that the Upsert fixture opens in a
 * temporary folder. Each test posts batches of IngestAd values keyed by fingerprint, then reads
 * the rows back through get_ad_by_id, get_ad_count or raw SQL. A first sighting inserts a row with
 * times_seen 1. A resighting merges column by column and raises times_seen and longevity_days, and
 * the returned counts split new ads from updated ones. A failing ad undoes its whole batch, and
 * writers on separate connections lose no batch.
 */
#include "db/upsert.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "db/ads.hpp"
#include "db/sqlite.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using models::IngestAd;
using testing_support::open_store;
using testing_support::query_text;

// Only the fingerprint is set, which is the key that upsert_batch matches rows by; every other
// member keeps its default, so it reaches the store as absent.
IngestAd ad_with(std::string fingerprint) {
  IngestAd ad;
  ad.fingerprint = std::move(fingerprint);
  return ad;
}

// dir_ is declared before conn_, so the folder exists when open_store runs and, since members are
// destroyed in reverse order, outlives the connection.
class Upsert : public testing::Test {
 protected:
  db::UpsertCounts upsert(const std::vector<IngestAd>& ads) {
    // value() turns a failed batch into a test failure, so use this only for batches that are
    // meant to succeed.
    return db::upsert_batch(conn_, ads).value();
  }

  // One column of the row of `fingerprint`, as text ("NULL" for NULL).
  std::string column(const std::string& name, const std::string& fingerprint) {
    // The name and the fingerprint are spliced into the SQL, so they must contain no single quote.
    return query_text(conn_,
                      "SELECT " + name + " FROM ads WHERE fingerprint = '" + fingerprint + "'");
  }

  // The outer value() requires the lookup to succeed and the inner one requires that a row exists;
  // the tests read the first ad they store as id 1.
  models::Ad stored(std::int64_t id) { return db::get_ad_by_id(conn_, id).value().value(); }

  testing_support::TempDir dir_;
  db::Connection conn_ = open_store(dir_);
};

void expect_counts(const db::UpsertCounts& counts, std::int64_t new_count,
                   std::int64_t updated_count) {
  EXPECT_EQ(counts.new_count, new_count);
  EXPECT_EQ(counts.updated_count, updated_count);
}

TEST_F(Upsert, EmptyBatchStoresNothing) {
  expect_counts(upsert({}), 0, 0);
  EXPECT_EQ(db::get_ad_count(conn_).value(), 0);
}

TEST_F(Upsert, NewAdStoresEveryIngestMember) {
  // Quotes, a semicolon and a comment marker in the key; an equal stored copy shows that the text
  // reaches the row unchanged.
  IngestAd ad = ad_with("it's \"odd\"; DROP TABLE ads; --");
  // The non-ASCII bytes in this headline must come back byte for byte.
  ad.headline = "Caf\xC3\xA9 headline?";
  ad.advertiser = "adv";
  ad.source_url = "https://src.example/";
  ad.lp_url = "https://lp.example/";
  ad.lp_final_url = "https://final.example/";
  ad.image_url = "https://img.example/a.png";
  ad.video_url = "https://vid.example/a.mp4";
  ad.thumbnail_url = "https://img.example/t.png";
  ad.ad_label = "Taboola";
  ad.category = "health";
  ad.page_position = 3;
  ad.headline_word_count = 2;
  ad.headline_has_number = false;
  ad.headline_has_question = true;
  ad.headline_patterns = "question";
  ad.lp_has_video = true;
  ad.lp_has_form = true;
  ad.lp_has_cta = false;
  ad.lp_cta_text = "Order now";
  ad.like_count = 10;
  // A negative count and the largest 32-bit value (2147483647) must both be stored unchanged.
  ad.comment_count = -1;
  ad.share_count = 2147483647;
  ad.emoji_reactions = "{}";
  ad.raw_data = "{\"raw\":true}";
  expect_counts(upsert({ad}), 1, 0);

  const models::Ad row = stored(1);
  EXPECT_EQ(row.fingerprint, ad.fingerprint);
  EXPECT_EQ(row.headline, ad.headline);
  EXPECT_EQ(row.advertiser, ad.advertiser);
  EXPECT_EQ(row.source_url, ad.source_url);
  EXPECT_EQ(row.lp_url, ad.lp_url);
  EXPECT_EQ(row.lp_final_url, ad.lp_final_url);
  EXPECT_EQ(row.image_url, ad.image_url);
  EXPECT_EQ(row.video_url, ad.video_url);
  EXPECT_EQ(row.thumbnail_url, ad.thumbnail_url);
  EXPECT_EQ(row.ad_label, ad.ad_label);
  EXPECT_EQ(row.category, ad.category);
  EXPECT_EQ(row.page_position, 3);
  EXPECT_EQ(row.headline_word_count, 2);
  EXPECT_FALSE(row.headline_has_number);
  EXPECT_TRUE(row.headline_has_question);
  EXPECT_EQ(row.headline_patterns, ad.headline_patterns);
  EXPECT_TRUE(row.lp_has_video);
  EXPECT_TRUE(row.lp_has_form);
  EXPECT_FALSE(row.lp_has_cta);
  EXPECT_EQ(row.lp_cta_text, ad.lp_cta_text);
  EXPECT_EQ(row.like_count, 10);
  EXPECT_EQ(row.comment_count, -1);
  EXPECT_EQ(row.share_count, 2147483647);
  EXPECT_EQ(row.emoji_reactions, ad.emoji_reactions);
  EXPECT_EQ(row.raw_data, ad.raw_data);
  // A first sighting starts at times_seen 1 and longevity 0, with first_seen set and equal to
  // last_seen, and with no rank.
  EXPECT_EQ(row.times_seen, 1);
  EXPECT_EQ(row.longevity_days, 0.0);
  EXPECT_TRUE(row.first_seen);
  EXPECT_EQ(row.last_seen, row.first_seen);
  EXPECT_FALSE(row.rank);
}

TEST_F(Upsert, AbsentMembersStoreNullFalseAndZero) {
  expect_counts(upsert({ad_with("bare")}), 1, 0);
  // quote() shows NULL for the four absent texts and numbers, and the five flags and three counts
  // read 0, which gives 4 NULLs followed by 8 zeros.
  EXPECT_EQ(query_text(conn_,
                       "SELECT quote(headline) || quote(lp_url) || quote(page_position) || "
                       "quote(raw_data) || headline_has_number || headline_has_question || "
                       "lp_has_video || lp_has_form || lp_has_cta || like_count || "
                       "comment_count || share_count FROM ads"),
            "NULLNULLNULLNULL00000000");
}

TEST_F(Upsert, SameBatchAgainUpdatesEachAdAsANewSighting) {
  const std::vector<IngestAd> batch = {ad_with("a"), ad_with("b"), ad_with("c")};
  expect_counts(upsert(batch), 3, 0);
  // Move the first sighting 36 hours back to see what the second one renews.
  conn_
      .exec(
          "UPDATE ads SET first_seen = datetime('now', '-36 hours'), "
          "last_seen = datetime('now', '-36 hours')")
      .value();
  // Datetime text sorts as it reads, so plain string comparison of the times is enough for the
  // checks below.
  const std::string old_time = column("first_seen", "a");

  expect_counts(upsert(batch), 0, 3);
  for (const char* fp : {"a", "b", "c"}) {
    SCOPED_TRACE(fp);
    EXPECT_EQ(column("times_seen", fp), "2");
    EXPECT_EQ(column("first_seen", fp), old_time);
    EXPECT_GT(column("last_seen", fp), old_time);
    // The second sighting is 36 hours after the moved first_seen, and 36 / 24 gives 1.5 days.
    EXPECT_EQ(column("longevity_days", fp), "1.5");
  }
  EXPECT_EQ(db::get_ad_count(conn_).value(), 3);
}

TEST_F(Upsert, ResightingMergesColumnByColumn) {
  IngestAd first = ad_with("ad");
  first.headline = "First headline";
  first.ad_label = "Taboola";
  first.lp_has_cta = true;
  first.lp_url = "https://lp/1";
  first.lp_final_url = "https://final/1";
  first.image_url = "https://img/1";
  first.video_url = "https://vid/1";
  first.raw_data = "raw 1";
  first.like_count = 50;
  first.comment_count = 5;
  first.share_count = 7;
  upsert({first});

  IngestAd again = ad_with("ad");
  again.headline = "Second headline";
  again.ad_label = "Outbrain";
  again.lp_has_cta = false;
  again.lp_final_url = "";               // an empty text is a value
  again.image_url = "https://img/2";     // a new value replaces
  again.thumbnail_url = "https://th/2";  // so does a first value
  again.like_count = 20;                 // lower: the stored count stays
  again.comment_count = 9;               // higher: taken
  expect_counts(upsert({again}), 0, 1);

  // The headline, the label and the CTA flag keep their first values even though the resighting
  // differs, and absent members keep what was stored.
  const models::Ad row = stored(1);
  EXPECT_EQ(row.headline, "First headline");
  EXPECT_EQ(row.ad_label, "Taboola");
  EXPECT_TRUE(row.lp_has_cta);
  EXPECT_EQ(row.lp_url, "https://lp/1");
  EXPECT_EQ(row.lp_final_url, "");
  EXPECT_EQ(row.image_url, "https://img/2");
  EXPECT_EQ(row.video_url, "https://vid/1");
  EXPECT_EQ(row.thumbnail_url, "https://th/2");
  EXPECT_EQ(row.raw_data, "raw 1");
  EXPECT_EQ(row.like_count, 50);
  EXPECT_EQ(row.comment_count, 9);
  EXPECT_EQ(row.share_count, 7);  // absent counts as 0
  EXPECT_EQ(row.times_seen, 2);
}

TEST_F(Upsert, NullStoredCountsFollowTheEngineRules) {
  upsert({ad_with("ad")});
  // The NULLs are written straight through SQL, so the next upsert meets them in the row.
  conn_.exec("UPDATE ads SET like_count = NULL, times_seen = NULL").value();
  IngestAd again = ad_with("ad");
  again.like_count = 5;
  upsert({again});
  EXPECT_EQ(column("quote(like_count)", "ad"), "NULL");  // MAX with a NULL is NULL
  EXPECT_EQ(column("times_seen", "ad"), "2");            // NULL counts as seen once
  upsert({again});
  EXPECT_EQ(column("quote(like_count)", "ad"), "NULL");
  // Once times_seen is a number again, it simply rises from 2 to 3.
  EXPECT_EQ(column("times_seen", "ad"), "3");
}

TEST_F(Upsert, TimesSeenStaysAtThe32BitMaximum) {
  upsert({ad_with("ad")});
  conn_.exec("UPDATE ads SET times_seen = 2147483647").value();
  // The row is still counted as an update, yet times_seen stays at 2147483647 instead of rising
  // past it.
  expect_counts(upsert({ad_with("ad")}), 0, 1);
  EXPECT_EQ(stored(1).times_seen, 2147483647);
}

// A stored times_seen that is no 32-bit integer fails the lookup; the ad then
// counts as new, and the fingerprint's uniqueness refuses the batch.
TEST_F(Upsert, UnreadableStoredTimesSeenFailsTheBatch) {
  upsert({ad_with("ad")});
  conn_.exec("UPDATE ads SET times_seen = 'often'").value();
  // "new" is inserted first; "ad" is then taken as new and its insert breaks uniqueness, and the
  // count of 1 shows that "new" was undone as well.
  auto result = db::upsert_batch(conn_, {ad_with("new"), ad_with("ad")});
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().text, "UNIQUE constraint failed: ads.fingerprint");
  EXPECT_EQ(db::get_ad_count(conn_).value(), 1);
}

TEST_F(Upsert, FingerprintTwiceInOneBatchIsInsertedThenUpdated) {
  // The first "twice" is inserted and the later one finds that row and updates it, so three ads
  // give 2 new and 1 updated.
  expect_counts(upsert({ad_with("twice"), ad_with("other"), ad_with("twice")}), 2, 1);
  EXPECT_EQ(db::get_ad_count(conn_).value(), 2);
  EXPECT_EQ(column("times_seen", "twice"), "2");
  expect_counts(upsert({ad_with("x"), ad_with("x")}), 1, 1);
}

TEST_F(Upsert, FailingAdLeavesNothingOfTheBatch) {
  upsert({ad_with("stored")});
  conn_
      .exec(
          "CREATE TRIGGER refuse_bad BEFORE INSERT ON ads WHEN NEW.fingerprint = 'bad' "
          "BEGIN SELECT RAISE(ABORT, 'boom'); END")
      .value();
  // "bad" is the fifth ad, so n1 to n3 are already inserted and "stored" already updated when the
  // trigger raises; the checks below show that all of that was rolled back.
  const std::vector<IngestAd> batch = {ad_with("n1"), ad_with("stored"), ad_with("n2"),
                                       ad_with("n3"), ad_with("bad"),    ad_with("n4")};
  auto result = db::upsert_batch(conn_, batch);
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().text, "boom");
  EXPECT_EQ(db::get_ad_count(conn_).value(), 1);
  EXPECT_EQ(column("times_seen", "stored"), "1");

  // The connection is usable again: no transaction is left open.
  expect_counts(upsert({ad_with("n1")}), 1, 0);
}

// Each thread posts its own batches on its own connection at the same moment.
// Every batch must be stored: a writer that finds another one's commit newer
// than its own first read would be refused at once, so the transaction takes
// the write lock at its start and waits its turn.
TEST_F(Upsert, ConcurrentBatchesOnSeparateConnectionsAreAllStored) {
  // 8 threads times 6 batches times 40 ads gives 1920 distinct ads, plus one shared fingerprint.
  constexpr int kThreads = 8;
  constexpr int kBatches = 6;
  constexpr int kAdsPerBatch = 40;
  std::vector<db::Connection> conns;
  for (int t = 0; t < kThreads; ++t) {
    conns.push_back(db::Connection::open((dir_ / "store.db").string()).value());
    // The busy timeout lets a writer wait up to 15000 ms for the lock instead of failing as busy,
    // and WAL lets readers go on beside the one writer.
    conns.back().exec("PRAGMA busy_timeout=15000; PRAGMA journal_mode=WAL;").value();
  }

  std::vector<std::vector<std::string>> errors(kThreads);
  std::vector<db::UpsertCounts> totals(kThreads);
  // The latch holds every thread until all have arrived, so the batches contend from the start.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own slots of errors and totals, which are read after join, so
    // they need no lock.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int b = 0; b < kBatches; ++b) {
        std::vector<IngestAd> batch;
        for (int i = 0; i < kAdsPerBatch; ++i) {
          // The fingerprint is unique per thread, batch and position, so only "shared" ever
          // repeats.
          batch.push_back(ad_with(fmt::format("t{}-b{}-{}", t, b, i)));
        }
        batch.push_back(ad_with("shared"));  // every batch also re-sights one common ad
        auto counts = db::upsert_batch(conns[t], batch);
        if (!counts) {
          errors[t].push_back(counts.error().text);
          continue;
        }
        totals[t].new_count += counts->new_count;
        totals[t].updated_count += counts->updated_count;
      }
    });
  }
  for (auto& th : threads) th.join();

  std::int64_t new_total = 0;
  std::int64_t updated_total = 0;
  for (int t = 0; t < kThreads; ++t) {
    // gtest evaluates the streamed message only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(errors[t].empty()) << "thread " << t << ": " << errors[t].front();
    new_total += totals[t].new_count;
    updated_total += totals[t].updated_count;
  }
  constexpr int kAllBatches = kThreads * kBatches;
  // 48 batches of 40 ads give 1920, plus the first sighting of "shared", for 1921 new ads.
  EXPECT_EQ(new_total, kAllBatches * kAdsPerBatch + 1);
  // "shared" is new in exactly one batch and an update in the other 47.
  EXPECT_EQ(updated_total, kAllBatches - 1);
  EXPECT_EQ(db::get_ad_count(conn_).value(), kAllBatches * kAdsPerBatch + 1);
  // "shared" was seen once in each of the 48 batches.
  EXPECT_EQ(column("times_seen", "shared"), std::to_string(kAllBatches));
}

}  // namespace

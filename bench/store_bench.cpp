// The ingest path of the store: a batch of realistic ads stored as new ads,
// then the same batch re-sighted. "BareLoop" is the floor: the upsert's three
// statements prepared once and run per ad in one transaction, with the values
// already in memory and nothing else; "UpsertBatch" is db::upsert_batch on
// the same ads. BM_GetAds reads the stored batch back through the row
// mapping.

#include <benchmark/benchmark.h>

#include <vector>

#include "db/ads.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "db/upsert.hpp"
#include "support/sample_ads.hpp"
#include "support/temp_dir.hpp"

namespace {

using models::IngestAd;

const std::vector<IngestAd>& sample_ads() {
  static const auto ads = bench_support::make_sample_ads();
  return ads;
}

// An empty store in a temporary folder, on one connection with the settings
// of the service's pooled connections. The pool itself stays out: its
// background work would compete with the timing.
class Store {
 public:
  Store() : conn_(db::Connection::open((dir_ / db::kDatabaseFileName).string()).value()) {
    conn_
        .exec(
            "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=15000; PRAGMA foreign_keys=ON; "
            "PRAGMA cache_size=-8000; PRAGMA synchronous=NORMAL;")
        .value();
    db::run_migrations(conn_).value();
  }

  db::Connection& conn() { return conn_; }

  void clear() { conn_.exec("DELETE FROM ads").value(); }

 private:
  testing_support::TempDir dir_;
  db::Connection conn_;
};

// The bare loop: lookup, then UPDATE or INSERT, per ad.
class BareLoop {
 public:
  explicit BareLoop(db::Connection& conn)
      : conn_(conn),
        find_(db::Statement::prepare(conn, db::kFindAdSql).value()),
        update_(db::Statement::prepare(conn, db::kUpdateSightingSql).value()),
        insert_(db::Statement::prepare(conn, db::kInsertAdSql).value()) {}

  void run(const std::vector<IngestAd>& ads) {
    conn_.exec("BEGIN IMMEDIATE").value();
    for (const IngestAd& ad : ads) {
      find_.reset();
      find_.bind(1, std::string_view(ad.fingerprint));
      if (find_.step().value()) {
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

 private:
  void update(const IngestAd& ad, std::int64_t times_seen) {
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
    update_.run().value();
  }

  void insert(const IngestAd& ad) {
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

  db::Connection& conn_;
  db::Statement find_;
  db::Statement update_;
  db::Statement insert_;
};

void count_ads(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample_ads().size()));
}

void BM_BareLoop_New(benchmark::State& state) {
  Store store;
  BareLoop loop(store.conn());
  for (auto _ : state) {
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    loop.run(sample_ads());
  }
  count_ads(state);
  state.counters["body_bytes"] =
      static_cast<double>(bench_support::ingest_body(sample_ads()).size());
}

void BM_BareLoop_Resight(benchmark::State& state) {
  Store store;
  BareLoop loop(store.conn());
  loop.run(sample_ads());
  for (auto _ : state) loop.run(sample_ads());
  count_ads(state);
}

void BM_UpsertBatch_New(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(db::upsert_batch(store.conn(), sample_ads()).value());
  }
  count_ads(state);
}

void BM_UpsertBatch_Resight(benchmark::State& state) {
  Store store;
  db::upsert_batch(store.conn(), sample_ads()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(db::upsert_batch(store.conn(), sample_ads()).value());
  }
  count_ads(state);
}

// Reading the stored batch back as Ad records, as the ad list does.
void BM_GetAds(benchmark::State& state) {
  Store store;
  db::upsert_batch(store.conn(), sample_ads()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        db::get_ads(store.conn(), "score", std::nullopt, sample_ads().size(), 0).value());
  }
  count_ads(state);
}

BENCHMARK(BM_BareLoop_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop_Resight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertBatch_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpsertBatch_Resight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

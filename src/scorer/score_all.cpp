#include "scorer/score_all.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "db/pass_cache.hpp"
#include "db/reader_connections.hpp"
#include "db/score_indexes.hpp"
#include "db/scoring_rows.hpp"
#include "db/sqlite.hpp"
#include "scorer/score_ad.hpp"

namespace scorer {

namespace {

// Rows are read and scored a slice at a time, so that the texts of a million
// ads are never all in memory at once; the slice's buffers are reused.
constexpr std::size_t kSliceRows = 16384;

// What the read and scoring leave for the write: every ad scored, in read
// order, and those whose stored scores differ at the time of the read.
struct Scored {
  std::vector<db::ScoredAd> all;
  std::vector<db::ScoredAd> changed;
};

// The pattern searches make scoring the costly step, so it runs on every
// core; each result lands at its ad's index, keeping the read order.
void score_slice(std::span<const db::ReadAd> slice, Scored& out) {
  const std::size_t first = out.all.size();
  out.all.resize(first + slice.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, slice.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        out.all[first + i] = score_ad(slice[i].row);
                      }
                    });
  for (std::size_t i = 0; i < slice.size(); ++i) {
    const auto& stored = slice[i].stored;
    const db::ScoredAd& ad = out.all[first + i];
    if (!stored || !db::same_bits(*stored, ad.scores)) out.changed.push_back(ad);
  }
}

// Reads the rows of `query` a slice at a time and scores them into `out`.
db::DbResult<void> read_and_score_rows(db::Statement& query, Scored& out) {
  std::vector<db::ReadAd> slice(kSliceRows);
  for (;;) {
    auto filled = db::read_scoring_rows(query, slice);
    if (!filled) return filled.error();
    score_slice(std::span(slice).first(*filled), out);
    if (*filled < slice.size()) return {};
  }
}

// Reading a large table row by row costs more than scoring it on every core,
// so the ids are cut into parts read side by side, the first on the pass's
// connection and the others each on a reader of its own. Small tables, and
// databases no other connection can open, are read in one part.
using Part = db::IdRange;

db::DbResult<void> read_part(db::Connection& conn, const Part& part, Scored& out) {
  auto query = db::prepare_scoring_rows(conn, part.first, part.last);
  if (!query) return query.error();
  return read_and_score_rows(*query, out);
}

db::DbResult<void> read_part_on_reader(const std::string& file, const Part& part, Scored& out) {
  auto reader = db::open_reader(file);
  if (!reader) return reader.error();
  return read_part(*reader, part, out);
}

// Each part lands in its own slot; joined in part order they are in id order.
boost::system::result<Scored, PassError> read_in_parts(db::Connection& conn,
                                                       const std::string& file,
                                                       const std::vector<Part>& parts) {
  std::vector<Scored> scored(parts.size());
  std::vector<db::DbResult<void>> done(parts.size());
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
    done[i] = i == 0 ? read_part(conn, parts[i], scored[i])
                     : read_part_on_reader(file, parts[i], scored[i]);
  });
  for (const auto& part : done) {
    if (!part) return PassError(part.error(), true);
  }
  Scored joined = std::move(scored[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    joined.all.insert(joined.all.end(), scored[i].all.begin(), scored[i].all.end());
    joined.changed.insert(joined.changed.end(), scored[i].changed.begin(), scored[i].changed.end());
    scored[i] = {};
  }
  return joined;
}

// Everything is read and scored before the write transaction begins; the
// queries are finalized when this returns.
boost::system::result<Scored, PassError> read_and_score(db::Connection& conn) {
  {
    // Preparing first tells a query the engine refuses (no table) from an
    // error while reading.
    auto query = db::prepare_scoring_rows(conn);
    if (!query) return PassError(query.error(), false);
  }
  if (const auto file = db::database_file(conn)) {
    auto span = db::ad_id_span(conn);
    if (!span) return PassError(span.error(), true);
    if (*span) {
      const auto parts = db::cut_into_parts(**span);
      if (parts.size() > 1) return read_in_parts(conn, *file, parts);
    }
  }
  auto query = db::prepare_scoring_rows(conn);
  if (!query) return PassError(query.error(), false);
  Scored scored;
  if (auto done = read_and_score_rows(*query, scored); !done) {
    return PassError(done.error(), true);
  }
  return scored;
}

// Below this many changed rows, the indexes are written row by row whatever
// the share: building them costs a scan of the table.
constexpr std::size_t kRebuildIndexesFrom = 1000;

bool by_id(const db::ScoredAd& a, const db::ScoredAd& b) {
  return a.id < b.id;
}

}  // namespace

boost::system::result<std::uint64_t, PassError> score_all_ads(db::Connection& conn) {
  auto version_read = db::data_version(conn);
  if (!version_read) return PassError(version_read.error(), false);
  auto scored = read_and_score(conn);
  if (!scored) return scored.error();
  const std::uint64_t count = scored->all.size();

  // The comparison with the stored scores holds only while no other
  // connection has written since the read; then nothing to write means
  // nothing to lock.
  if (scored->changed.empty()) {
    auto version_now = db::data_version(conn);
    if (!version_now) return PassError(version_now.error(), false);
    if (*version_now == *version_read) return count;
  }

  // The write lock is taken here, once scoring is done, and held to the
  // commit. Any return before commit() rolls the whole pass back.
  // Declared before the transaction, so that the cache is narrowed again only
  // once the transaction has ended.
  auto cache = db::PassCache::widen(conn, db::kPassCacheKib);
  if (!cache) return PassError(cache.error(), false);
  auto transaction = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!transaction) return PassError(transaction.error(), false);
  auto version_locked = db::data_version(conn);
  if (!version_locked) return PassError(version_locked.error(), false);
  std::vector<db::ScoredAd> changed;
  if (*version_locked == *version_read) {
    changed = std::move(scored->changed);
  } else {
    // Another connection wrote in between: compare again with what is
    // stored now, under the lock.
    std::sort(scored->all.begin(), scored->all.end(), by_id);
    auto now_changed = db::changed_scores(conn, scored->all);
    if (!now_changed) return PassError(now_changed.error(), false);
    changed = std::move(*now_changed);
  }
  scored->all = {};
  // In rowid order, each page of the table is visited once.
  std::sort(changed.begin(), changed.end(), by_id);
  // Past a quarter of the rows, moving each one's entries in the score
  // indexes costs more than building those indexes afresh from the table.
  std::vector<const db::ScoreIndex*> set_aside;
  if (changed.size() > kRebuildIndexesFrom && changed.size() * 4 > count) {
    auto dropped = db::drop_score_indexes(conn);
    if (!dropped) return PassError(dropped.error(), false);
    set_aside = std::move(*dropped);
  }
  if (auto written = db::write_scores(conn, changed); !written) {
    return PassError(written.error(), false);
  }
  if (auto built = db::create_score_indexes(conn, set_aside); !built) {
    return PassError(built.error(), false);
  }
  if (auto committed = transaction->commit(); !committed) {
    return PassError(committed.error(), false);
  }
  return count;
}

}  // namespace scorer

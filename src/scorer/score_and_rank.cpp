/*
 * Runs a whole scoring run over a pool. The pass borrows a pooled connection that goes back when
 * run_pass ends. Any exception it throws becomes a PassFailure that names a per-process pass
 * number. Only a pass that succeeded goes on to take a second connection and renumber the ranks.
 */
#include "scorer/score_and_rank.hpp"

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "db/pool.hpp"
#include "db/ranks.hpp"
#include "scorer/score_all.hpp"

namespace scorer {

namespace {

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): one count per process.
std::atomic<std::uint64_t> next_pass{1};

// Runs the pass; its connection goes back when this returns.
boost::system::result<std::uint64_t, RunFailure> run_pass(db::DbPool& pool) {
  auto conn = pool.get();
  if (!conn) return RunFailure(conn.error());
  // fetch_add gives each pass its own number, starting at 1, even when passes run on several
  // threads at once.
  const std::uint64_t pass = next_pass.fetch_add(1);
  try {
    auto scored = score_all_ads(**conn);
    // NOLINTNEXTLINE(cppcoreguidelines-slicing): only the engine's error is passed on.
    if (!scored && scored.error().while_reading) return RunFailure(db::DbError(scored.error()));
    // A failure while preparing or writing passes on only its text.
    if (!scored) return RunFailure(PassFailure{scored.error().text});
    return *scored;
  } catch (const std::exception& e) {
    return RunFailure(
        PassFailure{fmt::format("task {} panicked with message \"{}\"", pass, e.what())});
  } catch (...) {
    return RunFailure(PassFailure{fmt::format("task {} panicked", pass)});
  }
}

}  // namespace

boost::system::result<std::uint64_t, RunFailure> score_and_rank(db::DbPool& pool) {
  auto scored = run_pass(pool);
  if (!scored) return scored;
  auto conn = pool.get();
  if (!conn) return RunFailure(conn.error());
  if (auto ranked = db::update_ranks(**conn); !ranked) return RunFailure(ranked.error());
  return *scored;
}

}  // namespace scorer

#pragma once
// The scoring pass: recomputes the headline, freshness, engagement,
// saturation and total scores of every stored ad and stores them in one
// transaction. Only rows whose five stored values differ from the new ones
// are written; what is stored afterwards is the same as if every row were.

#include <cstdint>
#include <utility>

#include <boost/system/result.hpp>

#include "db/error.hpp"

namespace db {
class Connection;
}

namespace scorer {

// Why a pass failed: the engine's error, and whether it broke off the
// reading of the rows rather than preparing the query or writing the scores.
// Either way nothing of the pass is written.
struct PassError : db::DbError {
  PassError() = default;
  PassError(db::DbError error, bool reading)
      : db::DbError(std::move(error)), while_reading(reading) {}
  bool while_reading = false;
};

// Blocks for the whole pass and returns the number of ads scored. Rows that
// cannot be read are skipped; an engine error while reading fails the pass
// before anything is written, and a failure while writing rolls every score
// of the pass back. The write lock is held only while writing: the read and
// the scoring take none, and a pass that finds nothing to change, with no
// other connection writing meanwhile, takes none at all.
boost::system::result<std::uint64_t, PassError> score_all_ads(db::Connection& conn);

}  // namespace scorer

#pragma once
// The scoring pass: recomputes the headline, freshness, engagement,
// saturation and total scores of every stored ad and writes them back in one
// transaction.

#include <cstdint>

#include <boost/system/result.hpp>

#include "db/error.hpp"

namespace db {
class Connection;
}

namespace scorer {

// Blocks for the whole pass and returns the number of ads scored. Rows that
// cannot be read are skipped; a failure while writing rolls every score of
// the pass back and is returned.
boost::system::result<std::uint64_t, db::DbError> score_all_ads(db::Connection& conn);

}  // namespace scorer

#pragma once
// The indexes of table `ads` that hold total_score, set aside while a pass
// rewrites most of the scores and built afresh before it commits.
//
// Every score written moves an entry of each of these indexes to a random
// place; for a million rows that costs far more than sorting the entries
// once. Only an index whose stored definition is exactly the schema's is
// set aside, so that the one built afterwards is the same index.

#include <string_view>
#include <vector>

#include "db/error.hpp"

namespace db {

class Connection;

struct ScoreIndex {
  std::string_view drop_sql;
  std::string_view name;
  std::string_view create_sql;  // as the engine stores it
};

// Drops, inside the caller's transaction, each score index present with the
// schema's definition, and returns those dropped.
DbResult<std::vector<const ScoreIndex*>> drop_score_indexes(Connection& conn);

// Builds the indexes `drop_score_indexes` dropped, in the same transaction.
DbResult<void> create_score_indexes(Connection& conn,
                                    const std::vector<const ScoreIndex*>& indexes);

}  // namespace db

#pragma once
// The CSV export of the best stored ads.

#include <string>
#include <string_view>

#include "db/error.hpp"

namespace db {

class Connection;

// The ads with the highest total scores (at most 10,000) as CSV text: a
// header record of the 35 column names, then one record per ad, each record
// ending with a line feed. Fields are quoted only when they hold a comma, a
// double quote, a carriage return or a line feed. Rows that cannot be read
// are left out, and an error while stepping after the first row ends the
// text early; only preparing or starting the query fails the call.
//
// Each record is written as its row is read, into one buffer reserved once
// for the largest export of ordinary records. `preamble` is written first,
// into the same buffer: a caller that puts bytes in front gets its answer
// body without a copy.
DbResult<std::string> export_ads_csv(Connection& conn, std::string_view preamble = {});

}  // namespace db

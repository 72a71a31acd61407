#pragma once
// The CSV export of the best stored ads.

#include <string>
#include <string_view>

#include "db/ads.hpp"
#include "db/error.hpp"

namespace db {

class Connection;

// The ads with the highest total scores (at most 10,000) as CSV text: a
// header record of the 35 column names, then one record per ad, each record
// ending with a line feed. Fields are quoted only when they hold a comma, a
// double quote, a carriage return or a line feed. Rows that cannot be read
// are left out, and an error while stepping after the first row ends the
// text early; only preparing or starting the query fails the call.
// `preamble` is written first.
DbResult<std::string> export_ads_csv(Connection& conn, std::string_view preamble = {});

// The same export piece by piece, for a caller that writes it as it goes:
// each ad of the export is visited as its row is read, with the rows left
// out and the early end of export_ads_csv.
DbResult<void> each_exported_ad(Connection& conn, const AdVisitor& visit);
// The header record, and the record of one ad.
void append_csv_header(std::string& out);
void append_csv_record(std::string& out, const models::Ad& ad);

}  // namespace db

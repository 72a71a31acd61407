#pragma once
// The CSV export of the best stored ads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/ads.hpp"
#include "db/error.hpp"

namespace db {

class Connection;

// The ads with the highest total scores (at most 10,000) as CSV text: a
// header record of the 35 column names, then one record per ad, each record
// ending with a line feed. Fields are quoted only when they hold a comma, a
// double quote, a carriage return or a line feed. Only the exported columns
// are read; rows that cannot be read in them are left out, and an error
// while stepping after the first row ends the text early; only preparing or
// starting the query fails the call.
// `preamble` is written first.
DbResult<std::string> export_ads_csv(Connection& conn, std::string_view preamble = {});

// The same export piece by piece, for a caller that writes it as it goes:
// each ad of the export is visited as its row is read, with the rows left
// out and the early end of export_ads_csv.
DbResult<void> each_exported_ad(Connection& conn, const AdVisitor& visit);
// The ids of the export's ads, in its order: its query reading the id
// alone, which the score index answers without reading the table.
DbResult<std::vector<std::int64_t>> exported_ids(Connection& conn);
// The columns the export reads, as a column list: what a caller that reads
// the export's ads again asks for (AdsById).
std::string_view csv_columns();
// The header record, and the record of one ad.
void append_csv_header(std::string& out);
void append_csv_record(std::string& out, const models::Ad& ad);

}  // namespace db

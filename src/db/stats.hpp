#pragma once
// The dashboard's read-only views of the store: the statistics of all ads
// and the newest rows of the scan log.

#include <cstdint>
#include <vector>

#include "db/error.hpp"
#include "models/scan_log_entry.hpp"
#include "models/stats.hpp"

namespace db {

class Connection;

// Runs its statements one after another, outside any transaction. The
// first eight figures, and preparing or starting the network counts, fail
// the call with their error; `last_scan` is left absent on any failure;
// network rows that cannot be read are skipped, and an error while stepping
// past the first row ends the list early.
DbResult<models::Stats> get_stats(Connection& conn);

// The newest `limit` rows of scan_log, newest first. The first row that
// cannot be read fails the call.
DbResult<std::vector<models::ScanLogEntry>> get_scan_log(Connection& conn, std::uint32_t limit);

}  // namespace db

#pragma once
// Reads of table `ads` as models::Ad. Each call runs one statement on the
// caller's connection and returns the engine's or the row mapping's error
// unchanged.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/row_to_ad.hpp"
#include "db/sqlite.hpp"
#include "models/ad.hpp"

namespace db {

// Called with each ad of a list, in order, as its row is read.
using AdVisitor = std::function<void(const models::Ad&)>;

// Ads in the order named by `sort` ("newest", "oldest", "longevity",
// "engagement", "frequency", "rank"; any other text orders by total score),
// those whose ad_label equals `label` when one is given.
DbResult<std::vector<models::Ad>> get_ads(Connection& conn, std::string_view sort,
                                          const std::optional<std::string>& label,
                                          std::uint64_t limit, std::uint64_t offset);
// The same list, each ad visited as it is read instead of kept. A row that
// fails to map ends the reading with its error, after the ads before it
// have been visited: a caller that must not answer a partial list waits for
// the result before it uses what it saw.
DbResult<void> each_ad(Connection& conn, std::string_view sort,
                       const std::optional<std::string>& label, std::uint64_t limit,
                       std::uint64_t offset, const AdVisitor& visit);

// Ads first seen within the last `since_hours` hours, newest first.
DbResult<std::vector<models::Ad>> get_new_ads(Connection& conn, std::int64_t since_hours);
DbResult<void> each_new_ad(Connection& conn, std::int64_t since_hours, const AdVisitor& visit);

// Ads read one at a time by id through one prepared statement, for a caller
// that reads many in turn on the same connection.
class AdsById {
 public:
  // `columns` is "*" or the fixed column list of a reader that uses only
  // those (csv_columns()); the fields of the others are left unread.
  static DbResult<AdsById> prepare(Connection& conn, std::string_view columns = "*");
  // The ad, no ad when no row has the id, or the row's mapping error.
  DbResult<std::optional<models::Ad>> read(std::int64_t id);
  // The same into `ad`, reusing its storage: true when a row has the id,
  // false when none has; an engine error, or the row's mapping error (code
  // 0), after which `ad` holds a partial row.
  DbResult<bool> read_into(std::int64_t id, models::Ad& ad);

 private:
  AdsById(Statement stmt, AdColumns::Absent absent)
      : stmt_(std::move(stmt)), columns_(stmt_, absent) {}
  Statement stmt_;
  AdColumns columns_;
};

DbResult<std::optional<models::Ad>> get_ad_by_id(Connection& conn, std::int64_t id);

DbResult<std::int64_t> get_ad_count(Connection& conn);

}  // namespace db

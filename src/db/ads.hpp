#pragma once
// Reads of table `ads` as models::Ad. Each call runs one statement on the
// caller's connection and returns the engine's or the row mapping's error
// unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "models/ad.hpp"

namespace db {

class Connection;

// Ads in the order named by `sort` ("newest", "oldest", "longevity",
// "engagement", "frequency", "rank"; any other text orders by total score),
// those whose ad_label equals `label` when one is given.
DbResult<std::vector<models::Ad>> get_ads(Connection& conn, std::string_view sort,
                                          const std::optional<std::string>& label,
                                          std::uint64_t limit, std::uint64_t offset);

// Ads first seen within the last `since_hours` hours, newest first.
DbResult<std::vector<models::Ad>> get_new_ads(Connection& conn, std::int64_t since_hours);

DbResult<std::optional<models::Ad>> get_ad_by_id(Connection& conn, std::int64_t id);

DbResult<std::int64_t> get_ad_count(Connection& conn);

}  // namespace db

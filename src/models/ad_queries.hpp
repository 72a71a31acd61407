#pragma once
// Query records of the dashboard's ad routes, read from the query string:
// the window of the new-ads list and the id of the ad detail. Every field is
// optional; the routes decide what an absent one means.

#include <cstdint>
#include <optional>

namespace models {

struct NewAdsQuery {
  std::optional<std::int64_t> hours;
};

struct AdDetailQuery {
  std::optional<std::int64_t> id;
};

}  // namespace models

#pragma once
// What a push sends: the best ads grouped by network, and for each network
// one body {"ads":[...],"network":name} whose ad objects carry the 34 members
// the cloud reads, keys in byte order.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/ad.hpp"

namespace cloud {

inline constexpr std::size_t kAdsPerNetwork = 100;

// The network an ad is pushed under: its label, or "unknown" when it has
// none, lower-cased, then trimmed of white space. A blank label gives the
// empty name, a network of its own.
std::string network_name(const std::optional<std::string>& ad_label);

// Each network's ads in the order of `ads`, at most kAdsPerNetwork each; the
// lists point into `ads`. The order of the networks is not defined.
using NetworkGroups = std::unordered_map<std::string, std::vector<const models::Ad*>>;
NetworkGroups group_by_network(const std::vector<models::Ad>& ads);

// The push body of one network.
std::string push_body(std::string_view network, const std::vector<const models::Ad*>& ads);

}  // namespace cloud

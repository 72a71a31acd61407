#pragma once
// JSON answers shared by several handlers.

#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "models/ad.hpp"

namespace routes {

// {"error": text} with the given status: a handler's refusal of its input.
http::Response error_answer(unsigned status, std::string_view text);

// 200 with the ads as a JSON array, written into one buffer reserved once.
http::Response ad_list_answer(const std::vector<models::Ad>& ads);

}  // namespace routes

#pragma once
// JSON answers shared by several handlers.

#include <functional>
#include <string_view>

#include "db/ads.hpp"
#include "http/compression.hpp"
#include "http/message.hpp"
#include "routes/app_error.hpp"
#include "routes/app_state.hpp"

namespace routes {

// {"error": text} with the given status: a handler's refusal of its input.
http::Response error_answer(unsigned status, std::string_view text);

// Reads an ad list on a connection, visiting each ad in order.
using AdListRead = std::function<db::DbResult<void>(const db::AdVisitor&)>;

// 200 with the ads that `read` visits as a JSON array, in their order
// (large lists are produced as the client reads, see list_body.hpp); the
// error of `read` as AppError::Db, whatever it visited before. `coding` is
// how the client takes the answer.
Answer ad_list_answer(AppState& state, http::Coding coding, const AdListRead& read);

}  // namespace routes

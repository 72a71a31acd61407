#pragma once
// The cloud push: the best ads, grouped by network, posted network by network
// to the cloud's ingest endpoint in a background task. Its outcome is only
// logged, under the target morvi_core::routes; the key never is.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "cloud/client.hpp"
#include "db/pool.hpp"

namespace routes {

// How many of the best ads take part in a push.
inline constexpr std::uint64_t kPushAdLimit = 800;

// Why a push sent nothing: the text of the pool's or the store's error.
struct PushError {
  std::string text;
};

// The whole push. It borrows a connection only to read the ads and gives it
// back before the first request. A network counts as pushed only when the
// cloud answers 2xx; any other answer, and a request that fails, is one
// warning for that network, and the others are still sent. Once `abandoned`
// is set the push ends at its next wait, logging nothing more.
boost::system::result<void, PushError> do_push_to_qelvo(db::DbPool& pool, const cloud::Link& link,
                                                        std::string_view api_key,
                                                        const std::atomic<bool>& abandoned);

}  // namespace routes

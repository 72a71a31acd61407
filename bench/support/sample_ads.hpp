#pragma once
// Scanner ads for the ingest benchmarks: every one of the 25 members present,
// texts kept short but plausible, so that kSampleBatchSize of them make one
// ingest body of about 2.07 MB, just under the route's 2 MiB body limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/ingest.hpp"

namespace bench_support {

inline constexpr std::size_t kSampleBatchSize = 3000;

// The same seed gives the same ads; different seeds give different
// fingerprints (so their ads are new to each other).
std::vector<models::IngestAd> make_sample_ads(std::size_t count = kSampleBatchSize,
                                              std::uint64_t seed = 1);

// The ads as the JSON body of an ingest request: {"ads":[{...},...]}.
std::string ingest_body(const std::vector<models::IngestAd>& ads);

}  // namespace bench_support

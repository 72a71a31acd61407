#pragma once
// Requests of every kind the service answers, and clients that send them.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "stress/ad_batch.hpp"
#include "stress/requests.hpp"
#include "stress/tally.hpp"
#include "support/http_client.hpp"

namespace stress {

using KindFn = std::function<void(testing_support::HttpClient&, Tally&, std::size_t)>;

struct Kind {
  std::string name;
  KindFn run;
};

// Every route, the refusals and the files, on a store seeded with `seed`
// (whose batches the ingest kind sends again). `seed` must outlive the kinds.
std::vector<Kind> every_kind(const std::vector<Batch>& seed);

// Every kind `count` times, spread over `clients` clients that run at once.
void run_kinds(const std::vector<Kind>& kinds, int count, int clients, Tally& tally);

}  // namespace stress

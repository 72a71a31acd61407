#pragma once
// A scanner-like client that posts batches of new ads, one after another,
// and records every batch and its answer.

#include <chrono>
#include <stop_token>
#include <string>

#include "stress/ledger.hpp"
#include "stress/tally.hpp"

namespace stress {

struct IngestClient {
  std::string prefix;  // fingerprints are this, "b<serial>-a<index>"
  unsigned seed = 0;   // batch sizes and pauses
  // Pause after each batch, drawn from [0, max_pause].
  std::chrono::milliseconds max_pause{0};
  // Whether the service may go away under the client (killed on purpose).
  bool may_break = false;
};

// Posts batches of 20 to 60 ads until `stop`.
void ingest_until(std::stop_token stop, const IngestClient& client, Ledger& ledger, Tally& tally);

}  // namespace stress

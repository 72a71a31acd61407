#pragma once
// How much memory a parsed ingest batch takes. A short ad is a few bytes of
// JSON but a whole IngestAd in memory, so a batch that fits the body limit
// may take a hundred times its body once parsed.

#include <cstdint>

#include "models/ingest.hpp"

namespace models {

// Never less than what reading a body of `body_bytes` into an IngestBatch
// may hold at any moment of the reading, whatever the body says.
std::uint64_t parsed_batch_bound(std::uint64_t body_bytes);

// Never less than what `batch`, read from a body of `body_bytes`, holds.
std::uint64_t parsed_batch_size(const IngestBatch& batch, std::uint64_t body_bytes);

}  // namespace models

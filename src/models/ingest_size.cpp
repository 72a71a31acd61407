#include "models/ingest_size.hpp"

#include <string_view>

namespace models {

namespace {

// The shortest ad a body can hold, with the comma before the next one.
constexpr std::string_view kShortestAd = R"({"fingerprint":""},)";

// A text too long to live inside its std::string takes a heap block of at
// most twice its length (it may grow as its parts arrive) and the
// allocator's overhead; such a text takes at least 19 bytes of JSON, so its
// block is never more than three times its JSON.
constexpr std::uint64_t kTextBytesPerBodyByte = 3;

}  // namespace

std::uint64_t parsed_batch_bound(std::uint64_t body_bytes) {
  const std::uint64_t most_ads = body_bytes / (kShortestAd.size() - 1) + 1;
  // The list doubles as it grows: while it moves, the old and new buffers
  // together hold fewer than three times the ads read.
  return 3 * most_ads * sizeof(IngestAd) + kTextBytesPerBodyByte * body_bytes;
}

std::uint64_t parsed_batch_size(const IngestBatch& batch, std::uint64_t body_bytes) {
  return batch.ads.capacity() * sizeof(IngestAd) + kTextBytesPerBodyByte * body_bytes;
}

}  // namespace models

#pragma once
// Ingest batches whose every ad can be checked in the store afterwards: each
// ad has a fingerprint of its own, and every stored field is derived from
// that fingerprint, so the checks need no copy of what was sent.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stress {

// The fields of an ad that an ingest stores as sent.
struct AdFields {
  std::string headline;
  std::string advertiser;
  std::string ad_label;
  std::string lp_url;
  std::string raw_data;
  std::int64_t page_position = 0;
  std::int64_t like_count = 0;
  std::int64_t comment_count = 0;
  std::int64_t share_count = 0;

  bool operator==(const AdFields&) const = default;
};

// The fields that the ad with `fingerprint` is sent with: non-ASCII text,
// quotes and backslashes included, and a raw_data of a few hundred bytes.
AdFields fields_for(std::string_view fingerprint);

struct Batch {
  std::vector<std::string> fingerprints;
  std::string body;  // the JSON body of POST /api/ingest
};

// `size` ads with the fingerprints `prefix` followed by "a0", "a1", ...
Batch make_batch(const std::string& prefix, int size);

}  // namespace stress

/*
 * Builds ingest batches whose fields come only from each ad's fingerprint. make_batch names the
 * ads, asks fields_for for each ad's values and writes them as one JSON object. The checks
 * afterwards can call fields_for again on a stored fingerprint and compare, because the hash gives
 * the same fields every time.
 */
#include "stress/ad_batch.hpp"

#include <array>

#include "json/writer.hpp"

namespace stress {

namespace {

// FNV-1a: the same value in every run and on every machine.
std::uint64_t hash_of(std::string_view text) {
  // The 64-bit FNV offset basis; the multiplier below is the FNV prime.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // Each byte is cast to unsigned char so that bytes above 0x7F hash alike whether char is
    // signed or not.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

constexpr std::array<std::string_view, 6> kLabels = {"taboola",    "outbrain",  "mgid",
                                                     "revcontent", "sponsored", "meta"};

}  // namespace

AdFields fields_for(std::string_view fingerprint) {
  // Each field reads a different bit range of the one hash, so no field simply repeats another.
  const std::uint64_t h = hash_of(fingerprint);
  const std::string fp(fingerprint);
  AdFields ad;
  // The odd-hash form carries a non-ASCII é and ✓, an escaped quote and a backslash, which the
  // JSON writer must escape.
  ad.headline = h % 2 ? "7 tips the experts missed for " + fp + "?"
                      : "Caf\u00e9 \u2713 \"quoted\" \\ back " + fp;
  ad.advertiser = "Advertiser " + std::to_string(h % 97);
  ad.ad_label = std::string(kLabels[(h >> 7) % kLabels.size()]);
  ad.lp_url = "https://lp.example.test/offer/" + fp;
  // The pad is 150 to 449 copies of one letter. A hash with (h >> 11) % 300 == 0 gets a 150-byte
  // pad.
  ad.raw_data = R"({"fingerprint":")" + fp + R"(","pad":")" +
                std::string(150 + (h >> 11) % 300, static_cast<char>('a' + (h >> 3) % 26)) +
                R"("})";
  ad.page_position = static_cast<std::int64_t>((h >> 17) % 12);
  ad.like_count = static_cast<std::int64_t>((h >> 21) % 50000);
  ad.comment_count = static_cast<std::int64_t>((h >> 37) % 3000);
  ad.share_count = static_cast<std::int64_t>((h >> 49) % 800);
  return ad;
}

Batch make_batch(const std::string& prefix, int size) {
  Batch batch;
  json::Writer out(batch.body);
  out.begin_object().key("ads").begin_array();
  for (int i = 0; i < size; ++i) {
    // With prefix "K-c0-b3-" the ads are "K-c0-b3-a0", "K-c0-b3-a1" and so on.
    std::string fingerprint = prefix + "a" + std::to_string(i);
    const AdFields ad = fields_for(fingerprint);
    out.begin_object()
        .member("fingerprint", fingerprint)
        .member("headline", ad.headline)
        .member("advertiser", ad.advertiser)
        .member("ad_label", ad.ad_label)
        .member("lp_url", ad.lp_url)
        .member("raw_data", ad.raw_data)
        .member("page_position", ad.page_position)
        .member("like_count", ad.like_count)
        .member("comment_count", ad.comment_count)
        .member("share_count", ad.share_count)
        .end_object();
    // The fingerprint is moved only after the writer has used it.
    batch.fingerprints.push_back(std::move(fingerprint));
  }
  out.end_array().end_object();
  return batch;
}

}  // namespace stress

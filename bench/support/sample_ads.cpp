/*
 * Builds deterministic ads from one seeded 64-bit Mersenne Twister per call and writes them as an
 * ingest body. Each fingerprint comes only from the seed and the ad's index, through the
 * splitmix64 mix. Every other member comes from the generator in a fixed order of draws. Changing
 * that order changes every later ad for the same seed, but never a fingerprint. ingest_body writes
 * the 25 members of each ad in the same order inside one {"ads":[...]} object.
 */
#include "support/sample_ads.hpp"

#include <array>
#include <random>

#include "json/writer.hpp"

namespace bench_support {

namespace {

constexpr std::array<const char*, 7> kNetworks = {"sponsored",  "taboola", "outbrain", "mgid",
                                                  "revcontent", "reddit",  "meta"};
constexpr std::array<const char*, 8> kCategories = {"health", "finance", "insurance", "home",
                                                    "tech",   "travel",  "beauty",    "auto"};
// The last word holds a two-byte UTF-8 letter, so headlines carry non-ASCII text.
constexpr std::array<const char*, 12> kWords = {"Doctors", "Stunned", "This",  "Trick",
                                                "Seniors", "Save",    "Money", "Now",
                                                "Ends",    "Why",     "New",   "Caf\xC3\xA9"};
constexpr std::array<const char*, 8> kAdvertisers = {"Lumina", "HomeSave", "VitaPlus", "Quoteo",
                                                     "Trekly", "Glowdesk", "Autova",   "Finch"};
constexpr std::array<const char*, 6> kCtas = {"Learn More", "Shop Now", "Get Quote",
                                              "Sign Up",    "Order",    "Try Free"};

// Texts are kept to the short end of what the scanner sends (hashed ids,
// short CDN and tracker hosts) so that a full batch stays under the body
// limit with every member present.
class AdMaker {
 public:
  explicit AdMaker(std::uint64_t seed) : rng_(seed), seed_(seed) {}

  models::IngestAd make(std::size_t i) {
    models::IngestAd ad;
    // The mix is a bijection, so distinct inputs give distinct ids. Seed 1 uses inputs from
    // 1000003 and seed 2 from 2000006, so batches smaller than that never share a fingerprint.
    const std::string id = hex(mix(seed_ * 1000003 + i));
    // substr(10) keeps the id's last six hex digits, shared by the media and tracker URLs.
    const std::string media = "https://cdn.io/" + id.substr(10);
    const std::string network = pick(kNetworks);
    const int words = between(3, 5);
    // One headline in four is a question; it gets a trailing "?".
    const bool question = between(0, 3) == 0;
    std::string headline;
    // Words are joined by single spaces with none before the first.
    for (int w = 0; w < words; ++w) headline += std::string(w ? " " : "") + pick(kWords);
    if (question) headline += "?";

    ad.fingerprint = id;
    ad.headline = headline;
    ad.advertiser = pick(kAdvertisers);
    ad.source_url = "https://pub" + std::to_string(between(1, 99)) + ".com/" +
                    std::to_string(between(1000, 9999));
    ad.lp_url = "https://trk.io/c/" + id.substr(10);
    ad.lp_final_url = "https://brand" + std::to_string(between(1, 99)) + ".com";
    ad.image_url = media + ".jpg";
    ad.video_url = media + ".mp4";
    ad.thumbnail_url = media + "t.jpg";
    ad.ad_label = network;
    ad.category = pick(kCategories);
    ad.page_position = between(1, 30);
    ad.headline_word_count = words;
    // True one time in three; lp_has_form below is true half the time.
    ad.headline_has_number = between(0, 2) == 0;
    ad.headline_has_question = question;
    ad.headline_patterns = question ? "question" : "curiosity";
    ad.lp_has_video = between(0, 3) == 0;
    ad.lp_has_form = between(0, 1) == 0;
    ad.lp_has_cta = true;
    ad.lp_cta_text = pick(kCtas);
    ad.like_count = between(0, 5000);
    ad.comment_count = between(0, 400);
    ad.share_count = between(0, 200);
    // A four-byte UTF-8 sequence followed by a count.
    ad.emoji_reactions = "\xF0\x9F\x91\x8D" + std::to_string(between(0, 900));
    // A small JSON text such as {"w":17}.
    ad.raw_data = R"({"w":)" + std::to_string(between(1, 50)) + "}";
    return ad;
  }

 private:
  // A fresh distribution per call, with both bounds inclusive: between(3, 5) gives 3, 4 or 5.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& list) {
    // The index runs over 0 to N-1, so every entry can be picked.
    return list[static_cast<std::size_t>(between(0, static_cast<int>(N) - 1))];
  }

  // splitmix64: spreads consecutive numbers over the whole range, like the
  // hashes the scanner uses as fingerprints.
  static std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }

  static std::string hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the last digit back, four bits per step, zero-padded to 16: 0xAB gives
    // "00000000000000ab".
    for (int i = 15; i >= 0; --i, value >>= 4)
      out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return out;
  }

  std::mt19937_64 rng_;
  // Kept apart from the generator, so fingerprints do not depend on how many draws came before.
  std::uint64_t seed_;
};

}  // namespace

std::vector<models::IngestAd> make_sample_ads(std::size_t count, std::uint64_t seed) {
  AdMaker maker(seed);
  std::vector<models::IngestAd> ads;
  ads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ads.push_back(maker.make(i));
  return ads;
}

std::string ingest_body(const std::vector<models::IngestAd>& ads) {
  std::string out;
  json::Writer w(out);
  // The outer object holds the single key "ads".
  w.begin_object().key("ads").begin_array();
  for (const auto& ad : ads) {
    w.begin_object()
        .member("fingerprint", ad.fingerprint)
        .member("headline", ad.headline)
        .member("advertiser", ad.advertiser)
        .member("source_url", ad.source_url)
        .member("lp_url", ad.lp_url)
        .member("lp_final_url", ad.lp_final_url)
        .member("image_url", ad.image_url)
        .member("video_url", ad.video_url)
        .member("thumbnail_url", ad.thumbnail_url)
        .member("ad_label", ad.ad_label)
        .member("category", ad.category)
        .member("page_position", ad.page_position)
        .member("headline_word_count", ad.headline_word_count)
        .member("headline_has_number", ad.headline_has_number)
        .member("headline_has_question", ad.headline_has_question)
        .member("headline_patterns", ad.headline_patterns)
        .member("lp_has_video", ad.lp_has_video)
        .member("lp_has_form", ad.lp_has_form)
        .member("lp_has_cta", ad.lp_has_cta)
        .member("lp_cta_text", ad.lp_cta_text)
        .member("like_count", ad.like_count)
        .member("comment_count", ad.comment_count)
        .member("share_count", ad.share_count)
        .member("emoji_reactions", ad.emoji_reactions)
        .member("raw_data", ad.raw_data)
        .end_object();
  }
  w.end_array().end_object();
  return out;
}

}  // namespace bench_support

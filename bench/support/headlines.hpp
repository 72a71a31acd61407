/*
 * Builds count headlines from an mt19937 seeded with seed, so the same count and seed always give
 * the same list. Each headline starts as 2 to 14 plain words. With fixed chances it then gains one
 * to three hooks (60%), a number from 1 to 2024 (30%), a celebrity name (10%) and a token from
 * kForeign (15%), each put at a random position. The parts are joined with single spaces, a
 * question mark is added 15% of the time, and the first byte is uppercased.
 */
#pragma once
// A deterministic mix of ad headlines like those the scanner collects: plain
// ones and ones with numbers, questions, high-conversion phrases, celebrity
// names and non-ASCII text, 2 to 20 words long.

#include <array>
#include <cctype>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace bench_support {

inline std::vector<std::string> make_headlines(std::size_t count, unsigned seed = 42) {
  static constexpr std::array kWords = {
      "your", "home",   "new",    "the",     "best",       "way",     "to",     "get",
      "more", "with",   "daily",  "smart",   "family",     "kitchen", "garden", "loan",
      "car",  "credit", "card",   "travel",  "deal",       "people",  "city",   "skin",
      "hair", "sleep",  "weight", "money",   "solar",      "panels",  "shoes",  "phone",
      "plan", "for",    "and",    "seniors", "homeowners", "in",      "are",    "now"};
  static constexpr std::array kHooks = {"10 tips",
                                        "how to",
                                        "free",
                                        "warning:",
                                        "doctors say",
                                        "before and after",
                                        "don't eat this until",
                                        "this simple trick",
                                        "one weird trick",
                                        "3-day-old",
                                        "you won't believe",
                                        "top 5",
                                        "save $500",
                                        "clinically proven",
                                        "ends today",
                                        "act now",
                                        "5 mistakes",
                                        "learn how",
                                        "exclusive",
                                        "banned"};
  static constexpr std::array kCelebs = {"Elon Musk", "Shark Tank", "Dragons Den",
                                         "Oprah",     "Tom Hanks",  "Keanu"};
  static constexpr std::array kForeign = {"caf\xC3\xA9",
                                          "M\xC3\xBCller",
                                          "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "\xF0\x9F\x94\xA5",
                                          "\xE2\x82\xAC"
                                          "99",
                                          "na\xC3\xAFve"};

  std::mt19937 rng(seed);
  // Each call draws a fresh index uniform over the whole list. Every draw consumes the shared
  // generator in order, so adding or reordering a draw changes every later headline for the same
  // seed.
  const auto pick = [&](const auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
  };
  const auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };

  std::vector<std::string> headlines;
  headlines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::string> parts;
    // At least two words, so parts is never empty and headline[0] below always exists.
    const int plain = std::uniform_int_distribution<int>(2, 14)(rng);
    for (int w = 0; w < plain; ++w) parts.emplace_back(pick(kWords));
    const auto insert = [&](std::string token) {
      // The position runs from 0 to parts.size() inclusive, so a token can land before the first
      // part or after the last.
      const auto at = std::uniform_int_distribution<std::size_t>(0, parts.size())(rng);
      parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), std::move(token));
    };
    if (chance(0.6)) {
      const int hooks = std::uniform_int_distribution<int>(1, 3)(rng);
      for (int h = 0; h < hooks; ++h) insert(pick(kHooks));
    }
    // The number goes in as its decimal text, e.g. 365 becomes the word "365".
    if (chance(0.3)) insert(std::to_string(std::uniform_int_distribution<int>(1, 2024)(rng)));
    if (chance(0.1)) insert(pick(kCelebs));
    if (chance(0.15)) insert(pick(kForeign));
    std::string headline;
    for (const std::string& part : parts) {
      if (!headline.empty()) headline += ' ';
      headline += part;
    }
    if (chance(0.15)) headline += '?';
    // Only an ASCII lowercase first byte changes. A headline that opens with a digit, a
    // capitalised name or a multi-byte token stays as it is, and the unsigned char cast keeps
    // bytes above 127 valid for toupper.
    headline[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(headline[0])));
    headlines.push_back(std::move(headline));
  }
  return headlines;
}

}  // namespace bench_support

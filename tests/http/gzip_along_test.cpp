#include "http/gzip_along.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace {

// Words drawn from a small vocabulary: later pieces repeat what earlier
// ones said, so the compression refers back across pieces.
std::string words(std::mt19937& random, std::size_t size) {
  static const char* vocabulary[] = {
      "headline", "advertiser", "https://ads.example/lp?id=", "\"score\":", "0.75,",
      "native",   "\n"};
  std::string out;
  while (out.size() < size) {
    out += vocabulary[random() % std::size(vocabulary)];
    out += std::to_string(random() % 100);
  }
  out.resize(size);
  return out;
}

// Pieces of every size the lists hand over, smaller than the 32 KiB of
// history a piece refers to included: whatever the pieces, taken as they
// come or at the end, the bytes are one gzip stream of their text.
TEST(GzipAlong, IsOneStreamOfThePiecesInOrder) {
  const std::vector<std::vector<std::size_t>> cases = {
      {},
      {5},
      {300'000},
      {100, 2000, 0, 40'000, 7, 70'000, 262'144, 1},
      {10'000, 10'000, 10'000, 10'000, 10'000, 10'000},
  };
  for (const bool take_as_they_come : {false, true}) {
    for (const auto& sizes : cases) {
      std::mt19937 random(static_cast<unsigned>(sizes.size()));
      std::string text;
      std::string stream;
      {
        http::GzipAlong along;
        for (const std::size_t size : sizes) {
          std::string piece = words(random, size);
          text += piece;
          along.add(std::move(piece));
          if (take_as_they_come) stream += along.take_ready();
        }
        stream += along.finish();
        EXPECT_EQ(along.held(), 0u);
      }
      EXPECT_TRUE(testing_support::gunzip(stream) == text)
          << sizes.size() << " pieces, " << text.size() << " bytes";
      if (text.size() > 100'000) {
        EXPECT_LT(stream.size(), text.size() / 2);
      }
    }
  }
}

}  // namespace

#pragma once
// Rates an ad headline from 0 to 10 by fixed rules: its length in words, a
// whole number, a question mark, high-conversion phrases and celebrity or
// endorsement names.

#include <cstdint>
#include <string_view>

namespace scorer {

struct HeadlineAnalysis {
  double score;
  bool has_number;
  bool has_question;
  bool has_celeb;
  std::int32_t word_count;
};

// Pure and thread-safe. The first call in the process compiles the pattern
// sets; later calls share them.
HeadlineAnalysis analyze_headline(std::string_view headline);

}  // namespace scorer

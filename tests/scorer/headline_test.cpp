#include "scorer/headline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
  std::string headline;
  double score;
  bool has_number = false;
  bool has_question = false;
  bool has_celeb = false;
  std::int32_t word_count = 0;
};

std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += 'w';
    text += std::to_string(i);
  }
  return text;
}

void check(const Case& c) {
  SCOPED_TRACE(testing::PrintToString(c.headline));
  const scorer::HeadlineAnalysis got = scorer::analyze_headline(c.headline);
  EXPECT_NEAR(got.score, c.score, 1e-9);
  EXPECT_EQ(got.has_number, c.has_number);
  EXPECT_EQ(got.has_question, c.has_question);
  EXPECT_EQ(got.has_celeb, c.has_celeb);
  EXPECT_EQ(got.word_count, c.word_count);
}

TEST(AnalyzeHeadline, LengthQuestionAndNumber) {
  const Case cases[] = {
      {"", 0.0},
      {"     ", 0.0},
      {words(1), 1.0, false, false, false, 1},
      {words(5), 1.0, false, false, false, 5},
      {words(6), 2.0, false, false, false, 6},
      {words(14), 2.0, false, false, false, 14},
      {words(15), 1.0, false, false, false, 15},
      {"Why?", 1.5, false, true, false, 1},
      {"Top 10 Tips", 4.1, true, false, false, 3},
  };
  for (const Case& c : cases) check(c);
}

TEST(AnalyzeHeadline, WholeNumbersNeedWordBoundaries) {
  const Case cases[] = {
      {"5x", 1.0, false, false, false, 1}, {"abc5", 1.0, false, false, false, 1},
      {"$5", 2.5, true, false, false, 1},  {"5%", 2.5, true, false, false, 1},
      {"3.5", 2.5, true, false, false, 1},
  };
  for (const Case& c : cases) check(c);
}

TEST(AnalyzeHeadline, PhrasePatterns) {
  const Case cases[] = {
      {"FREE", 1.8, false, false, false, 1},
      // Several matches of one pattern count once.
      {"Free bonus, free gift", 1.8, false, false, false, 4},
      // Patterns 5 and 13 have no closing word boundary.
      {"experts warned", 1.8, false, false, false, 2},
      {"save 20%", 3.3, true, false, false, 2},
      {"earn $500k", 1.8, false, false, false, 2},
      // Three patterns at 0.8, the fourth at 0.3.
      {"Free warning: doctors say act now", 2.0 + 3 * 0.8 + 0.3, false, false, false, 6},
  };
  for (const Case& c : cases) check(c);
}

// One headline per pattern, each matching that pattern alone: every fixed
// text compiles and keeps its place in its set.
TEST(AnalyzeHeadline, EveryPatternMatchesOnItsOwn) {
  const Case cases[] = {
      {"5 ways", 3.3, true, false, false, 2},
      {"how to", 1.8, false, false, false, 2},
      {"free", 1.8, false, false, false, 1},
      {"warning", 1.8, false, false, false, 1},
      {"experts reveal", 1.8, false, false, false, 2},
      {"before and after", 1.8, false, false, false, 3},
      {"never eat until", 1.8, false, false, false, 3},
      {"this one trick", 1.8, false, false, false, 3},
      {"simple hack", 1.8, false, false, false, 2},
      {"3 day old", 3.3, true, false, false, 3},
      {"jaw drop", 1.8, false, false, false, 2},
      {"top 5", 3.3, true, false, false, 2},
      {"earn 50", 3.3, true, false, false, 2},
      {"proven", 1.8, false, false, false, 1},
      {"act now", 1.8, false, false, false, 2},
      {"oprah", 2.5, false, false, true, 1},
      {"mark cuban", 2.5, false, false, true, 2},
      {"adele", 2.5, false, false, true, 1},
  };
  for (const Case& c : cases) check(c);
}

TEST(AnalyzeHeadline, CelebritiesCountOnce) {
  const Case cases[] = {
      {"Elon Musk on Shark Tank", 2.5, false, false, true, 5},
      {"Dragons Den", 2.5, false, false, true, 2},
      {"dragon den", 2.5, false, false, true, 2},
      {"Dragons' Den", 1.0, false, false, false, 2},
      {"Dr. Oz", 2.5, false, false, true, 2},
      {"Dr Oz", 2.5, false, false, true, 2},
      {"Tom Hanks", 2.5, false, false, true, 2},
  };
  for (const Case& c : cases) check(c);
}

TEST(AnalyzeHeadline, ScoreIsCappedAtTen) {
  // Matches all 15 phrase patterns and two celebrity patterns: 10.5 before
  // the cap.
  const std::string headline =
      "Top 5 doctors say: 10 tips, how to save $50 free - urgent, proven before & after "
      "3-day-old simple trick, don't eat until this one secret, you won't believe, act now? "
      "Elon Musk on Shark Tank";
  const auto got = scorer::analyze_headline(headline);
  EXPECT_EQ(got.score, 10.0);
  EXPECT_TRUE(got.has_number);
  EXPECT_TRUE(got.has_question);
  EXPECT_TRUE(got.has_celeb);
}

// Each case would come out differently if digits, word characters, white
// space or case folding were ASCII-only.
TEST(AnalyzeHeadline, PatternsAreUnicodeAware) {
  const Case cases[] = {
      {"\xD9\xA3 \xD8\xB7\xD8\xB1\xD9\x82", 2.5, true, false, false, 2},  // Arabic-Indic 3
      {"TOP \xEF\xBC\x95 TIPS", 4.1, true, false, false, 3},              // full-width 5
      {"\xC3\x91"
       "free",
       1.0, false, false, false, 1},                   // Ñ is a letter: no word boundary
      {"how\xC2\xA0to", 1.8, false, false, false, 2},  // no-break space
      {"one weird tric\xE2\x84\xAA", 1.8, false, false, false, 3},  // Kelvin sign folds to k
  };
  for (const Case& c : cases) check(c);
}

// Word characters are the letters and other alphabetic characters, marks,
// decimal digits, connector punctuation and the two join controls; white
// space is the White_Space property. Other "Unicode" classes (letters and
// all numbers, or white space with U+180E) give other results here.
TEST(AnalyzeHeadline, WordAndSpaceClassesFollowUnicodeProperties) {
  const Case cases[] = {
      // A combining mark continues the word: no boundary after "free".
      {"free\u0301", 1.0, false, false, false, 1},
      // Variation selector 16 is a mark, so "FREE" does not start a word.
      {"\u2764\uFE0F"
       "FREE",
       1.0, false, false, false, 1},
      // "cafe" + U+0301 is one word for \w+.
      {"stop cafe\u0301 until", 1.8, false, false, false, 3},
      {"stop caf\u00E9 until", 1.8, false, false, false, 3},
      // A superscript two is a number but no decimal digit and no letter.
      {"5\u00B2", 2.5, true, false, false, 1},
      {"5\u0301", 1.0, false, false, false, 1},
      {"free\u00BD", 1.8, false, false, false, 1},
      // Mongolian vowel separator: not white space, and not a word character.
      {"how\u180Eto", 1.0, false, false, false, 1},
      {"3\u180E"
       "day old",
       2.5, true, false, false, 2},
      {"how\u2028to", 1.8, false, false, false, 2},  // line separator
      {"free\u200D", 1.0, false, false, false, 1},   // zero width joiner
      {"free\u203F", 1.0, false, false, false, 1},   // undertie, a connector
      {"\u24B6"
       "free",
       1.0, false, false, false, 1},                // circled A is alphabetic
      {"free\u200B", 1.8, false, false, false, 1},  // zero width space: a boundary
  };
  for (const Case& c : cases) check(c);
}

TEST(AnalyzeHeadline, WordsAreSplitAtUnicodeWhiteSpace) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {" a  b ", 2},
      {"a\tb\nc\rd\ve\ff", 6},
      {"a\xC2\x85"
       "b",
       2},  // next line
      {"a\xE3\x80\x80"
       "b",
       2},  // ideographic space
      {"a\xE2\x80\x83"
       "b",
       2},  // em space
      {"a\xE2\x80\xA8"
       "b",
       2},  // line separator
      {"a\xE2\x80\x8B"
       "b",
       1},  // zero-width space is not white space
      {"\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", 2},
  };
  for (const auto& [headline, count] : cases) {
    SCOPED_TRACE(testing::PrintToString(headline));
    EXPECT_EQ(scorer::analyze_headline(headline).word_count, count);
  }
}

TEST(AnalyzeHeadline, InvalidUtf8IsReadWithReplacementCharacters) {
  check({"free \xFF", 1.8, false, false, false, 2});
  check({"free\xC3", 1.8, false, false, false, 1});
}

// Searches write into match data, which must not be shared between threads.
TEST(AnalyzeHeadline, ThreadsAnalysingAtOnceAgreeWithOneThread) {
  const std::vector<std::string> headlines = {"Top 10 Tips",
                                              "Why?",
                                              "Elon Musk on Shark Tank",
                                              "save 20%",
                                              "Dragons' Den",
                                              "Free warning: doctors say act now",
                                              "TOP \xEF\xBC\x95 TIPS",
                                              words(9)};
  std::vector<double> expected;
  for (const auto& headline : headlines)
    expected.push_back(scorer::analyze_headline(headline).score);

  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (std::size_t i = 0; i < headlines.size(); ++i) {
          if (scorer::analyze_headline(headlines[(i + t) % headlines.size()]).score !=
              expected[(i + t) % headlines.size()]) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace

#include "scorer/headline.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "scorer/pattern.hpp"

namespace scorer {

namespace {

// The texts' \d, \w, \s and \b are the Unicode classes of scorer::Pattern;
// the inline "(?i)" is redundant with its caseless matching but kept.
constexpr std::array kHighConvertTexts = {
    R"re((?i)\b\d+\s*(ways?|tips?|tricks?|secrets?|steps?|reasons?|mistakes?|hacks?)\b)re",
    R"re((?i)\b(how\s+to|learn\s+how|discover\s+how|find\s+out)\b)re",
    R"re((?i)\b(free|bonus|limited|exclusive|instant|fast)\b)re",
    R"re((?i)\b(warning|urgent|breaking|alert|shocking|banned)\b)re",
    R"re((?i)\b(doctors?|experts?|scientists?|studies|research)\s+(say|reveal|warn|recommend|hate))re",
    R"re((?i)\b(before|after)\s+(and|&)\s+(after|before)\b)re",
    R"re((?i)\b(don'?t|never|stop|avoid|quit)\s+\w+\s+(until|before|without)\b)re",
    R"re((?i)\b(this|these|here'?s?)\s+\w+\s+(trick|hack|method|secret|technique)\b)re",
    R"re((?i)\b(one\s+weird|simple|strange|bizarre|odd)\s+(trick|hack|method|tip)\b)re",
    R"re((?i)\b(\d+[\s-]*(year|month|week|day|hour)[\s-]*old)\b)re",
    R"re((?i)\b(you\s+won'?t\s+believe|jaw[\s-]*drop|mind[\s-]*blow)\b)re",
    R"re((?i)\b(top\s+\d+|best\s+\d+|worst\s+\d+)\b)re",
    R"re((?i)\b(save|earn|make|lose|gain)\s+\$?\d+)re",
    R"re((?i)\b(guaranteed|proven|clinically|scientifically)\b)re",
    R"re((?i)\b(last\s+chance|act\s+now|ends?\s+(today|soon|tonight)|while\s+supplies)\b)re",
};

// Business and media personalities; business-pitch shows; entertainment
// celebrities.
constexpr std::array kCelebTexts = {
    R"re((?i)\b(elon\s+musk|warren\s+buffett|jeff\s+bezos|oprah|dr\.?\s+oz)\b)re",
    R"re((?i)\b(shark\s+tank|dragons?\s+den|mark\s+cuban)\b)re",
    R"re((?i)\b(keanu|adele|the\s+rock|kardashian|tom\s+hanks)\b)re",
};

constexpr const char* kNumberText = R"re(\b\d+\b)re";

// A text that fails to compile is left out; the rest keep their order.
template <std::size_t N>
std::vector<Pattern> compile_all(const std::array<const char*, N>& texts) {
  std::vector<Pattern> set;
  set.reserve(N);
  for (const char* text : texts) {
    if (auto pattern = Pattern::compile(text)) set.push_back(std::move(*pattern));
  }
  return set;
}

// Each set is compiled by the first caller that needs it; the statics'
// initialisation is thread-safe and the compiled patterns are read-only after.
const std::vector<Pattern>& high_convert_patterns() {
  static const std::vector<Pattern> set = compile_all(kHighConvertTexts);
  return set;
}

const std::vector<Pattern>& celeb_patterns() {
  static const std::vector<Pattern> set = compile_all(kCelebTexts);
  return set;
}

const Pattern& number_re() {
  static const Pattern pattern = *Pattern::compile(kNumberText);
  return pattern;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point at `pos` of valid UTF-8 and moves past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  const std::size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) c = (c << 6) | (byte(pos + k) & 0x3F);
  pos += width;
  return c;
}

// Words are maximal runs of characters that are not white space.
std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool space = is_white_space(next_code_point(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// Replaces each invalid or truncated sequence by U+FFFD.
std::string to_valid_utf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size() + kReplacement.size());
  while (auto error = base::check_utf8(text)) {
    out.append(text.substr(0, error->valid_up_to)).append(kReplacement);
    text.remove_prefix(error->error_len == 0 ? text.size() : error->valid_up_to + error->error_len);
  }
  out.append(text);
  return out;
}

HeadlineAnalysis analyze_valid(std::string_view headline) {
  HeadlineAnalysis result{0.0, false, false, false, 0};
  result.word_count = static_cast<std::int32_t>(count_words(headline));
  result.has_number = number_re().matches(headline);
  result.has_question = headline.find('?') != std::string_view::npos;

  double score = 0.0;
  if (result.word_count >= 6 && result.word_count <= 14) {
    score += 2.0;
  } else if (result.word_count > 0) {
    score += 1.0;
  }
  if (result.has_number) score += 1.5;
  if (result.has_question) score += 0.5;

  // The first three phrase patterns that match weigh more than later ones.
  int pattern_count = 0;
  for (const Pattern& pattern : high_convert_patterns()) {
    if (!pattern.matches(headline)) continue;
    ++pattern_count;
    score += pattern_count <= 3 ? 0.8 : 0.3;
  }

  for (const Pattern& pattern : celeb_patterns()) {
    if (pattern.matches(headline)) {
      result.has_celeb = true;
      score += 1.5;
      break;
    }
  }

  result.score = score < 10.0 ? score : 10.0;
  return result;
}

}  // namespace

HeadlineAnalysis analyze_headline(std::string_view headline) {
  if (headline.empty()) return HeadlineAnalysis{0.0, false, false, false, 0};
  if (base::check_utf8(headline)) return analyze_valid(to_valid_utf8(headline));
  return analyze_valid(headline);
}

}  // namespace scorer

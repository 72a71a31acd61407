#pragma once
// One compiled search pattern: PCRE2, caseless with Unicode case folding,
// JIT-compiled where the machine supports it, with these Unicode classes in
// place of PCRE2's own:
//   \w  a word character: Alphabetic, a mark, a decimal digit, connector
//       punctuation, or one of the join controls U+200C and U+200D;
//   \s  white space: the White_Space property;
//   \d  a decimal digit (Nd);
//   \b  a word boundary: a word character on exactly one side.
// The negated forms \W, \S, \D and \B are not offered: a text with one of
// them does not compile. PCRE2's UCP classes differ: its \w is letters, every number and "_" (no
// marks, no other connectors, no join controls; "²" and "½" count), and its
// \s takes U+180E, which has not been white space since Unicode 6.3.

#include <memory>
#include <optional>
#include <string_view>

struct pcre2_real_code_8;

namespace scorer {

class Pattern {
 public:
  // nullopt when the text does not compile, or uses \W, \S, \D or \B.
  static std::optional<Pattern> compile(std::string_view text);

  // Whether the pattern matches anywhere in `text`, which must be valid
  // UTF-8 (the engine's own check is skipped). Safe to call from several
  // threads at once.
  bool matches(std::string_view text) const;

 private:
  struct Free {
    void operator()(pcre2_real_code_8* code) const noexcept;
  };
  explicit Pattern(std::unique_ptr<pcre2_real_code_8, Free> code) : code_(std::move(code)) {}

  std::unique_ptr<pcre2_real_code_8, Free> code_;
};

}  // namespace scorer

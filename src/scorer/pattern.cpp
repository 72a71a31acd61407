#include "scorer/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <vector>

namespace scorer {

namespace {

// PCRE2_UCP stays off: the classes are written out, and nothing else in a
// pattern then follows PCRE2's own idea of them.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_CASELESS;

constexpr std::string_view kWordChars = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";
constexpr std::string_view kWhiteSpace = R"(\p{White_Space})";
constexpr std::string_view kDigit = R"(\p{Nd})";

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the first atom of a pattern text: an escape, a character class,
// a group with its parentheses, or one character; 0 when the text is empty
// or the atom is not closed.
std::size_t atom_length(std::string_view text) {
  if (text.empty()) return 0;
  switch (text[0]) {
    case '\\':
      if (text.size() < 2) return 0;
      if (text.substr(2).starts_with('{') && (text[1] == 'x' || text[1] == 'p' || text[1] == 'P')) {
        const auto close = text.find('}');
        return close == std::string_view::npos ? 0 : close + 1;
      }
      return 2;
    case '[': {
      // A ']' right after the opening (or after '^') is a member.
      std::size_t i = text.substr(1).starts_with('^') ? 2 : 1;
      if (text.substr(i).starts_with(']')) ++i;
      for (; i < text.size(); ++i) {
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == ']') {
          return i + 1;
        }
      }
      return 0;
    }
    case '(':
      for (std::size_t i = 1; i < text.size();) {
        if (text[i] == ')') return i + 1;
        if (text[i] == '|') {
          ++i;
          continue;
        }
        const std::size_t length = atom_length(text.substr(i));
        if (length == 0) return 0;
        i += length;
      }
      return 0;
    default:
      return 1;
  }
}

// The top-level alternatives of a group's content; empty when malformed.
std::vector<std::string_view> alternatives(std::string_view content) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < content.size();) {
    if (content[i] == '|') {
      out.push_back(content.substr(start, i - start));
      start = ++i;
      continue;
    }
    const std::size_t length = atom_length(content.substr(i));
    if (length == 0) return {};
    i += length;
  }
  out.push_back(content.substr(start));
  return out;
}

// Whether every match of the pattern text begins with a word character: its
// first atom must match something (no '?', '*' or '{' after it) and is a
// digit, an ASCII letter (whose case partners are letters too), or a plain
// group whose alternatives all begin so. False where unsure.
bool begins_with_word_character(std::string_view text) {
  const std::size_t length = atom_length(text);
  if (length == 0) return false;
  if (length < text.size()) {
    const char next = text[length];
    if (next == '?' || next == '*' || next == '{') return false;
  }
  const std::string_view atom = text.substr(0, length);
  if (atom == R"(\d)") return true;
  if (length == 1) return is_ascii_letter(atom[0]);
  // A "(?" group's first branch begins with '?' and so proves nothing.
  if (atom[0] != '(') return false;
  const auto branches = alternatives(atom.substr(1, length - 2));
  if (branches.empty()) return false;
  for (const std::string_view branch : branches) {
    if (!begins_with_word_character(branch)) return false;
  }
  return true;
}

// Writes \d, \w, \s and \b of a pattern text as the classes of the header,
// inside and outside character classes (where \b is a backspace). Other
// escapes are copied as they are; the negated classes are refused
// (nullopt). The text is read as plain PCRE2 syntax, without \Q...\E
// quoting or POSIX classes.
//
// A boundary is (?<=w)(?!w)|(?<!w)(?!(?!w)): the double negative is a plain
// (?=w), but as a negative assertion PCRE2 passes over it when it gathers the
// characters a match can start with, so a search still skips ahead to the
// pattern's first letters. Where what follows surely begins with a word
// character, the boundary is only "no word character before", which costs
// less at each place a search tries.
std::optional<std::string> with_unicode_classes(std::string_view text) {
  const std::string word = "[" + std::string(kWordChars) + "]";
  const std::string no_word_before = "(?<!" + word + ")";
  const std::string boundary =
      "(?:(?<=" + word + ")(?!" + word + ")|" + no_word_before + "(?!(?!" + word + ")))";
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      if (c == '[' && !in_class) {
        in_class = true;
        // A ']' first in the class (after an optional '^') is a member.
        if (text.substr(i + 1).starts_with('^')) out += text[++i];
        if (text.substr(i + 1).starts_with(']')) out += text[++i];
      } else if (c == ']') {
        in_class = false;
      }
      continue;
    }
    const char escaped = text[++i];
    switch (escaped) {
      case 'd':
        out += kDigit;
        break;
      case 's':
        out += kWhiteSpace;
        break;
      case 'w':
        out += in_class ? std::string(kWordChars) : word;
        break;
      case 'b':
        if (in_class) {
          out += R"(\b)";  // a backspace
        } else {
          out += begins_with_word_character(text.substr(i + 1)) ? no_word_before : boundary;
        }
        break;
      case 'D':
      case 'S':
      case 'W':
      case 'B':
        return std::nullopt;
      default:
        out += c;
        out += escaped;
    }
  }
  return out;
}

// Only whether a pattern matches is asked, so one pair of offsets is all the
// match data needs. It is per thread because searches write into it.
pcre2_match_data* match_data() {
  struct Free {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
  };
  thread_local const std::unique_ptr<pcre2_match_data, Free> data(
      pcre2_match_data_create(1, nullptr));
  return data.get();
}

}  // namespace

void Pattern::Free::operator()(pcre2_code* code) const noexcept {
  pcre2_code_free(code);
}

// Without JIT support the interpreter runs the pattern instead, so a failed
// JIT compilation is not an error.
std::optional<Pattern> Pattern::compile(std::string_view text) {
  const auto pattern = with_unicode_classes(text);
  if (!pattern) return std::nullopt;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_code, Free> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern->data()), pattern->size(), kCompileOptions,
                    &error_code, &error_offset, nullptr));
  if (!code) return std::nullopt;
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return Pattern(std::move(code));
}

bool Pattern::matches(std::string_view text) const {
  const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                             PCRE2_NO_UTF_CHECK, match_data(), nullptr);
  return rc >= 0;
}

}  // namespace scorer

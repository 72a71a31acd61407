/*
 * Turns the point where the JSON parser stopped into a Syntax ReadError carrying a location, a
 * reason and a line and column. error_at formats any ReadError, Data faults included.
 * describe_syntax_fault uses scan_tokens over the reader's recorded tokens to learn the enclosing
 * container ('{' or '['), the previous token and the separator after it. It then picks a reason
 * from that context and from the byte where parsing stopped. Locations come from the reader state:
 * a fault at a key goes to an unknown member of its container, and any fault while skipping goes
 * to the skipped member.
 */
#include "json/syntax_fault.hpp"

#include <algorithm>

#include "json/token_scan.hpp"

namespace json::detail {

ReadError error_at(std::string_view text, ReadError::Kind kind, std::string_view location,
                   std::string_view reason, std::size_t index) {
  const auto at = line_column(text, index);
  std::string description;
  if (!location.empty()) {
    description += location;
    description += ": ";
  }
  description += reason;
  description += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  return {kind, std::move(description)};
}

namespace {

// The tokens before the stop tell what was expected there.
class SyntaxFault {
 public:
  SyntaxFault(std::string_view text, std::size_t stop, ParserError error, const ReaderState& state)
      : text_(text), stop_(stop), error_(error), context_(scan_tokens(text, state.tokens)) {
    // A separator that does not belong there is where the parser stopped.
    next_ = std::min(context_.next, stop);
    skipping_ = state.skipping;
    full_record_ = !skipping_ && state.record_array_full;
    value_path_ = state.value_path;
    // Everything inside a skipped value is reported at the skipped member; a
    // fault at a key is reported at an unknown member ("?") of its object.
    container_path_ = skipping_ ? value_path_ : state.container_path;
    // For a container path "a" the key path is "a.?". While skipping, or at the top level where
    // the path is empty, the container path is used unchanged.
    key_path_ = skipping_ || container_path_.empty() ? container_path_ : container_path_ + ".?";
  }

  ReadError describe() const {
    using Previous = TokenContext::Previous;
    const bool eof = next_ >= text_.size();
    // The parser stopped past the first byte of the next token, so the fault lies inside that
    // token. It counts as a key when the object has just opened or a comma comes before it.
    if (stop_ > next_ && !eof) {
      const bool key = context_.container == '{' &&
                       (context_.previous == Previous::Open || context_.separator == ',');
      return inside_token(key ? key_path_ : value_path_);
    }
    if (context_.container == '{') {
      switch (context_.previous) {
        case Previous::Open:
          return eof ? at(key_path_, "EOF while parsing an object")
                     : at(key_path_, "key must be a string");
        case Previous::Key:
          if (context_.separator == ':') return value_expected(value_path_);
          return eof ? at(container_path_, "EOF while parsing an object")
                     : at(container_path_, "expected `:`");
        default:
          if (context_.separator == ',') {
            // Skipped values follow slightly different rules after a comma.
            if (eof) {
              return at(key_path_,
                        skipping_ ? "EOF while parsing an object" : "EOF while parsing a value");
            }
            // Inside a skipped value, a '}' after a comma is reported as a non-string key rather
            // than as a trailing comma.
            if (text_[next_] == '}' && !skipping_) return at(key_path_, "trailing comma");
            return at(key_path_, "key must be a string");
          }
          return eof ? at(key_path_, "EOF while parsing an object")
                     : at(key_path_, "expected `,` or `}`");
      }
    }
    if (context_.container == '[') {
      if (context_.previous == Previous::Open) {
        return eof ? at(container_path_, "EOF while parsing a list") : value_expected(value_path_);
      }
      if (full_record_) {
        // Every member of the array form has been read: what follows is extra.
        if (context_.separator == ',' && !eof && text_[next_] == ']') {
          return at(container_path_, "trailing comma");
        }
        if (context_.separator != ',' && eof)
          return at(container_path_, "EOF while parsing a list");
        return at(container_path_, "trailing characters");
      }
      if (context_.separator == ',') {
        if (eof) return at(container_path_, "EOF while parsing a value");
        if (text_[next_] == ']') {
          return at(container_path_, skipping_ ? "expected value" : "trailing comma");
        }
        return value_expected(value_path_);
      }
      return eof ? at(container_path_, "EOF while parsing a list")
                 : at(container_path_, "expected `,` or `]`");
    }
    return value_expected(value_path_);
  }

 private:
  // At the next token's first byte, or at the end of the text.
  ReadError at(const std::string& location, std::string_view reason) const {
    // The index is clamped so that a fault at the end of the text points at the text's length.
    return at(location, reason, std::min(next_ + 1, text_.size()));
  }
  ReadError at(const std::string& location, std::string_view reason, std::size_t index) const {
    return error_at(text_, ReadError::Kind::Syntax, location, reason, index);
  }

  ReadError value_expected(const std::string& location) const {
    if (next_ >= text_.size()) return at(location, "EOF while parsing a value");
    const char c = text_[next_];
    // A brace or bracket is valid where a value is expected, so stopping at one is reported as the
    // recursion limit.
    if (c == '{' || c == '[') return at(location, "recursion limit exceeded");
    if (c == 't' || c == 'f' || c == 'n') return literal(location);
    return at(location, "expected value");
  }

  // The parser stopped inside the token that starts at next_.
  ReadError inside_token(const std::string& location) const {
    const char c = text_[next_];
    const bool eof = stop_ >= text_.size();
    if (c == '"') {
      // An unterminated string is reported at the end of the text rather than one past a byte.
      if (eof) return at(location, "EOF while parsing a string", text_.size());
      const auto byte = static_cast<unsigned char>(text_[stop_]);
      if (byte < 0x20) {
        return at(location, "control character (\\u0000-\\u001F) found while parsing a string",
                  stop_ + 1);
      }
      // A byte of 0x80 or above, or a surrogate error from the parser, is reported as bad Unicode.
      // Any other stop inside a string is taken as a bad escape.
      if (byte >= 0x80 || error_ == ParserError::Surrogate) {
        return at(location, "invalid unicode code point", stop_ + 1);
      }
      return at(location, "invalid escape", stop_ + 1);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (eof) return at(location, "EOF while parsing a value", text_.size());
      if (error_ == ParserError::ExponentOverflow) {
        return at(location, "number out of range", stop_ + 1);
      }
      return at(location, "invalid number", stop_ + 1);
    }
    if (c == 't' || c == 'f' || c == 'n') return literal(location);
    return at(location, "expected value");
  }

  // Reported at the first byte that departs from true, false or null.
  ReadError literal(const std::string& location) const {
    const char c = text_[next_];
    const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    std::size_t pos = next_ + 1;
    // For "trux", pos moves past 'r' and 'u' and stops at 'x', three bytes after next_, and the
    // fault is reported at pos + 1. For "tru" at the end of the text, pos reaches the end and
    // gives EOF.
    while (pos < text_.size() && pos - next_ < word.size() && text_[pos] == word[pos - next_]) {
      ++pos;
    }
    if (pos >= text_.size()) return at(location, "EOF while parsing a value", text_.size());
    return at(location, "expected ident", pos + 1);
  }

  std::string_view text_;
  std::size_t stop_;
  ParserError error_;
  TokenContext context_;
  std::size_t next_;
  bool skipping_;
  bool full_record_;
  std::string value_path_;
  std::string container_path_;
  std::string key_path_;
};

}  // namespace

// stop is the byte index where the parser gave up. The parser's error is consulted only to detect
// surrogates and exponent overflow.
ReadError describe_syntax_fault(std::string_view text, std::size_t stop, ParserError error,
                                const ReaderState& state) {
  return SyntaxFault(text, stop, error, state).describe();
}

}  // namespace json::detail

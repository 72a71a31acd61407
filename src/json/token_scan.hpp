#pragma once
// Lexical look-up of positions in a JSON text, used only once reading has
// failed: the parser's callbacks say which token they are about but not where
// it lies, so a fault names the token by its index in reading order and these
// functions find its bytes by walking the (well-formed) text before it.

#include <cstddef>
#include <string_view>

namespace json::detail {

// Line (from 1) and column (bytes read on that line) after the first `index`
// bytes of the text.
struct LineColumn {
  std::size_t line;
  std::size_t column;
};
LineColumn line_column(std::string_view text, std::size_t index);

std::size_t skip_whitespace(std::string_view text, std::size_t from);

// End of the token that starts at `start`: a bracket, a string (closing quote
// included), a number or a literal. Stops at the end of the text.
std::size_t token_end(std::string_view text, std::size_t start);

// Where reading stands after the first `count` tokens.
struct TokenContext {
  enum class Previous { Nothing, Open, Key, Value };
  Previous previous = Previous::Nothing;
  char container = 0;    // innermost open '{' or '[', or 0 at the top level
  char separator = 0;    // ',' or ':' met after the previous token, or 0
  std::size_t next = 0;  // offset of the next token, or the text's size
};
TokenContext scan_tokens(std::string_view text, std::size_t count);

}  // namespace json::detail

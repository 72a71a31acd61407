#pragma once
// UTF-8 validation of the texts read out of rows. Every text of every row
// passes through it, so the common all-ASCII case is checked eight bytes at
// a time. Also cutting valid text at a character boundary, and repairing
// text that may not be valid.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Where a text stops being valid UTF-8. `error_len` is the length of the
// invalid sequence (1 to 3 bytes), or 0 when the text ends inside a sequence
// that could still have been completed.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
};

std::optional<Utf8Error> check_utf8(std::string_view text);

// "invalid utf-8 sequence of 1 bytes from index 2", or
// "incomplete utf-8 byte sequence from index 5".
std::string describe(const Utf8Error& error);

// The longest start of `text` that is at most `max_bytes` long and ends at a
// character boundary: a character that would not fit whole is left out.
// `text` must be valid UTF-8.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// `bytes` as UTF-8 text: each invalid sequence, and an incomplete one at the
// end, becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace base

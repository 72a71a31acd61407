#pragma once
// Reading of the time texts that ads carry: the store's own
// "YYYY-MM-DD HH:MM:SS" (UTC, no fraction) or an RFC 3339 date and time with
// an offset ('T', 't' or a blank between date and time, 'Z', 'z' or +hh:mm
// after it, optional fractional seconds).

#include <chrono>
#include <optional>
#include <string_view>

namespace scorer {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// The instant in UTC, fractions below a microsecond dropped; nullopt when the
// whole text fits neither form.
std::optional<Timestamp> parse_timestamp(std::string_view text);

}  // namespace scorer

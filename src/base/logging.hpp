#pragma once
// Log lines on standard output: RFC 3339 UTC time with microseconds, level
// right-aligned to five characters, target, colon, message. Each target is
// an spdlog logger whose level comes from the filter directives.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace logging {

// One filter directive: `level`, `target` or `target=level`.
struct Directive {
  std::string target;  // empty for the global level
  spdlog::level::level_enum level;
};

// Parses comma-separated directives; nullopt when any directive is malformed.
std::optional<std::vector<Directive>> parse_filter(std::string_view text);

// The level for a target: the longest matching target prefix wins, then the
// global level, else off.
spdlog::level::level_enum level_for(const std::vector<Directive>& filter, std::string_view target);

// The text with its control characters written as escapes (\n, \r, \t,
// \xHH), so that text from a client never starts a log line of its own.
std::string escape_controls(std::string_view text);

// Installs the line writer with the filter read from SPDLOG_LEVEL (unset or
// malformed: "info"). Colours unless NO_COLOR is set and not empty.
void install();

// The logger of a target, created on first use with the installed filter.
std::shared_ptr<spdlog::logger> target(const std::string& name);

}  // namespace logging

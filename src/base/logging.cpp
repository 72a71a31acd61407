/*
 * Builds the service's loggers on spdlog: a list of filter directives sets each logger's level,
 * and one shared standard-output sink with a LineFormatter writes every line. The filter and sink
 * live in one mutex-guarded Installed record that install and target both use. install reads
 * SPDLOG_LEVEL into the filter, makes the root logger and clears spdlog's registry. target then
 * reuses a registered logger or makes one on the installed sink, so calling install first gives
 * every later logger the same sink; a logger taken earlier keeps its own sink and level.
 */
#include "base/logging.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace logging {

namespace {

// Only the input byte is lower-cased before comparing, so the table names must stay lowercase;
// "WARN" and "2" both give warn, and digits run from 0 (off) to 5 (trace).
std::optional<spdlog::level::level_enum> parse_level(std::string_view word) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"off", spdlog::level::off},
      {"5", spdlog::level::trace},     {"4", spdlog::level::debug},
      {"3", spdlog::level::info},      {"2", spdlog::level::warn},
      {"1", spdlog::level::err},       {"0", spdlog::level::off}};
  for (const auto& [name, level] : kLevels) {
    if (word.size() == name.size() &&
        std::equal(word.begin(), word.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return level;
  }
  return std::nullopt;
}

// An empty name is refused, so a part such as "=info" makes parse_filter reject the whole filter.
bool valid_target(std::string_view t) {
  return !t.empty() && std::ranges::all_of(t, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

// The line format of the service, with optional ANSI colours.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}

  // The time is split into whole seconds and the microseconds left over: 12.000345 s after the
  // epoch prints the seconds of 12 and ".000345". The payload is escaped, so a message can never
  // start a line of its own.
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const auto since_epoch = msg.time.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - secs);
    const std::chrono::sys_seconds stamp{secs};
    const auto level = level_text(msg.level);
    const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    const std::string text = escape_controls({msg.payload.data(), msg.payload.size()});
    if (colour_) {
      fmt::format_to(std::back_inserter(dest),
                     "\x1b[2m{:%Y-%m-%dT%H:%M:%S}.{:06}Z\x1b[0m \x1b[{}m{:>5}\x1b[0m "
                     "\x1b[2m{}\x1b[0m\x1b[2m:\x1b[0m {}\n",
                     stamp, micros.count(), level_colour(msg.level), level, name, text);
    } else {
      fmt::format_to(std::back_inserter(dest), "{:%Y-%m-%dT%H:%M:%S}.{:06}Z {:>5} {}: {}\n", stamp,
                     micros.count(), level, name, text);
    }
  }

  // The copy keeps the colour choice, so a cloned formatter writes the same lines.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(colour_);
  }

 private:
  // Every level not listed, including err, critical and off, prints as ERROR.
  static std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARN";
      default:
        return "ERROR";
    }
  }
  static int level_colour(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return 35;
      case spdlog::level::debug:
        return 34;
      case spdlog::level::info:
        return 32;
      case spdlog::level::warn:
        return 33;
      default:
        return 31;
    }
  }
  bool colour_;
};

struct Installed {
  std::mutex mutex;
  // Global info until install parses a valid SPDLOG_LEVEL.
  std::vector<Directive> filter{{"", spdlog::level::info}};
  spdlog::sink_ptr sink;
};

Installed& installed() {
  static Installed state;
  return state;
}

}  // namespace

// Bytes from 0x20 up, except 0x7f, are copied as they are, so multi-byte UTF-8 passes through;
// other bytes become escapes, e.g. ESC (0x1b) becomes "\x1b".
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    }
  }
  return out;
}

// Empty parts are skipped, so "info,,db=debug" gives two directives and an empty text gives an
// empty list, which level_for turns into off. A bare word is read as a level first, so "debug" is
// always the global level and never a target.
std::optional<std::vector<Directive>> parse_filter(std::string_view text) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        directives.push_back({"", *level});
      } else if (valid_target(part)) {
        directives.push_back({std::string(part), spdlog::level::trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const auto level = parse_level(part.substr(eq + 1));
    const auto name = part.substr(0, eq);
    if (!level || !valid_target(name)) return std::nullopt;
    directives.push_back({std::string(name), *level});
  }
  return directives;
}

// A later global directive overrides an earlier one. Targets match by byte prefix, so "db" also
// matches "dbx", and with ">=" the later of two equal-length matches wins. With
// "warn,db=debug,db.pool=trace", "db.pool.conn" gets trace and "http" gets warn.
spdlog::level::level_enum level_for(const std::vector<Directive>& filter, std::string_view target) {
  const Directive* best = nullptr;
  std::optional<spdlog::level::level_enum> global;
  for (const auto& d : filter) {
    if (d.target.empty()) {
      global = d.level;
    } else if (target.starts_with(d.target) && (!best || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  if (best) return best->level;
  return global.value_or(spdlog::level::off);
}

void install() {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  // A malformed value leaves the filter as it was.
  const char* env = std::getenv("SPDLOG_LEVEL");
  if (env) {
    if (auto parsed = parse_filter(env)) state.filter = std::move(*parsed);
  }
  const char* no_colour = std::getenv("NO_COLOR");
  state.sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  state.sink->set_formatter(std::make_unique<LineFormatter>(!(no_colour && *no_colour)));
  auto root = std::make_shared<spdlog::logger>("morvi_core", state.sink);
  root->set_level(level_for(state.filter, "morvi_core"));
  // Flushing on trace, the lowest level, flushes after every line.
  root->flush_on(spdlog::level::trace);
  // Later target calls make their loggers again on the new sink and filter.
  spdlog::drop_all();
  spdlog::set_default_logger(root);
}

std::shared_ptr<spdlog::logger> target(const std::string& name) {
  auto& state = installed();
  std::lock_guard lock(state.mutex);
  // An existing logger keeps the level it was made with, even if the filter has changed since.
  if (auto existing = spdlog::get(name)) return existing;
  // Before install, each new logger gets its own uncoloured sink.
  auto sink = state.sink ? state.sink : std::make_shared<spdlog::sinks::stdout_sink_mt>();
  if (!state.sink) sink->set_formatter(std::make_unique<LineFormatter>(false));
  auto logger = std::make_shared<spdlog::logger>(name, sink);
  logger->set_level(level_for(state.filter, name));
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace logging

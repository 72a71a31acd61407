/*
 * Parses the stress program's command line as name/value pairs into an Options that starts from
 * its defaults. Any flag left out keeps its default. The first bad pair stops the parse: it fills
 * `error` and returns nullopt.
 */
#include "stress/options.hpp"

#include <charconv>
#include <string_view>

namespace stress {

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options options;
  // Each step takes a name at i and its value at i + 1. A trailing "--only" with no value does not
  // match here and ends up as an unknown argument.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--only" && i + 1 < argc) {
      options.only = argv[i + 1];
      if (options.only == "load" || options.only == "crash" || options.only == "reset" ||
          options.only == "resource" || options.only == "memory")
        continue;
      error = "--only takes load, crash, reset, resource or memory, not " + options.only;
      return std::nullopt;
    }
    // Points at the Options field that the numeric flag sets; nullptr for any other name.
    int* target = name == "--seconds"    ? &options.seconds
                  : name == "--kills"    ? &options.kills
                  : name == "--resets"   ? &options.resets
                  : name == "--requests" ? &options.requests
                                         : nullptr;
    if (!target) {
      error = "unknown argument " + std::string(name);
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      error = std::string(name) + " needs a value";
      return std::nullopt;
    }
    const std::string_view text = argv[i + 1];
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse and be at least 1. "12x" stops short of the end, "0" is below 1,
    // and a number too large for int fails with an error code.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) {
      error = std::string(name) + " takes a positive whole number, not " + std::string(text);
      return std::nullopt;
    }
    *target = value;
  }
  return options;
}

}  // namespace stress

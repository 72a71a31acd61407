/*
 * Formats seconds as IMF-fixdate through std::chrono calendar types, and parses by trying three
 * form readers in turn, each built on Reader, a cursor that advances only on a full match. A
 * reader that matches yields calendar Fields, which to_unix_seconds checks and converts. The first
 * form that matches decides, so a fixdate with an impossible day gives nullopt rather than trying
 * the other forms.
 */
#include "http/http_date.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace http {

namespace {

// Order matters: one_of returns the index, and weekday::c_encoding counts Sunday as 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Months in calendar order; the readers add 1 to the index and the formatter subtracts 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the date text; every reader consumes exactly what it names
// and fails on anything else, so the three forms can be tried in turn.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // Case-sensitive: "sun, 06 Nov 1994 08:49:37 GMT" is not read.
  bool literal(std::string_view word) {
    if (!rest_.starts_with(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }

  // Exactly `width` digits, or with `space_padded` a blank then width-1 digits.
  std::optional<int> number(std::size_t width, bool space_padded = false) {
    if (rest_.size() < width) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = rest_[i];
      // Example: with width 2 and space padding, " 6" and "06" both give 6, while "6 " fails,
      // since only the first character may be a blank.
      if (i == 0 && space_padded && c == ' ') continue;
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(width);
    return value;
  }

  template <std::size_t N>
  std::optional<int> one_of(const std::array<std::string_view, N>& words) {
    // No name is a prefix of another in the same table, and a failed literal consumes nothing, so
    // the first match is the only one.
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(words[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

struct Fields {
  int year, month, day, hour, minute, second;
};

// Fills the clock fields of its own copy of `f`, leaving the date as the caller gave it; the
// ranges are checked later, in to_unix_seconds.
std::optional<Fields> read_time(Reader& r, Fields f) {
  const auto h = r.number(2);
  if (!h || !r.literal(":")) return std::nullopt;
  const auto m = r.number(2);
  if (!m || !r.literal(":")) return std::nullopt;
  const auto s = r.number(2);
  if (!s) return std::nullopt;
  f.hour = *h;
  f.minute = *m;
  f.second = *s;
  return f;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> read_imf_fixdate(std::string_view text) {
  Reader r(text);
  if (!r.one_of(kDays) || !r.literal(", ")) return std::nullopt;
  const auto day = r.number(2);
  if (!day || !r.literal(" ")) return std::nullopt;
  const auto month = r.one_of(kMonths);
  if (!month || !r.literal(" ")) return std::nullopt;
  const auto year = r.number(4);
  if (!year || !r.literal(" ")) return std::nullopt;
  // The month index 0 to 11 becomes 1 to 12; the clock fields stay 0 until read_time fills them.
  auto timed = read_time(r, {*year, *month + 1, *day, 0, 0, 0});
  if (!timed || !r.literal(" GMT") || !r.at_end()) return std::nullopt;
  return timed;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year is taken as 19xx for
// 70 to 99 and 20xx below, the usual reading of this old form.
std::optional<Fields> read_rfc850(std::string_view text) {
  Reader r(text);
  if (!r.one_of(kLongDays) || !r.literal(", ")) return std::nullopt;
  const auto day = r.number(2);
  if (!day || !r.literal("-")) return std::nullopt;
  const auto month = r.one_of(kMonths);
  if (!month || !r.literal("-")) return std::nullopt;
  const auto year = r.number(2);
  if (!year || !r.literal(" ")) return std::nullopt;
  // Example: "94" gives 1994 and "05" gives 2005.
  const int full_year = *year + (*year >= 70 ? 1900 : 2000);
  auto timed = read_time(r, {full_year, *month + 1, *day, 0, 0, 0});
  if (!timed || !r.literal(" GMT") || !r.at_end()) return std::nullopt;
  return timed;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Fields> read_asctime(std::string_view text) {
  Reader r(text);
  if (!r.one_of(kDays) || !r.literal(" ")) return std::nullopt;
  const auto month = r.one_of(kMonths);
  if (!month || !r.literal(" ")) return std::nullopt;
  const auto day = r.number(2, /*space_padded=*/true);
  if (!day || !r.literal(" ")) return std::nullopt;
  // In this form the year comes after the time, so it starts as 0 and is set once read.
  auto timed = read_time(r, {0, *month + 1, *day, 0, 0, 0});
  if (!timed || !r.literal(" ")) return std::nullopt;
  const auto year = r.number(4);
  if (!year || !r.at_end()) return std::nullopt;
  timed->year = *year;
  return timed;
}

std::optional<std::int64_t> to_unix_seconds(const Fields& f) {
  using namespace std::chrono;
  // year_month_day::ok rejects days past the month's end, e.g. 31 Feb, or 29 Feb 1900.
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                            day{static_cast<unsigned>(f.day)}};
  // 60 seconds is allowed for a leap second, as the grammar does.
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // A second of 60 simply rolls into the next minute: 23:59:60 of a day equals 00:00:00 of the
  // next.
  const auto since_epoch =
      sys_days(date).time_since_epoch() + hours(f.hour) + minutes(f.minute) + seconds(f.second);
  return duration_cast<seconds>(since_epoch).count();
}

}  // namespace

std::string format_http_date(std::int64_t unix_seconds) {
  // A thread mostly dates the same file again and again: it keeps the last
  // date it wrote.
  thread_local std::optional<std::pair<std::int64_t, std::string>> last;
  // Each thread has its own cache, so no thread reads another's while it is being replaced.
  if (last && last->first == unix_seconds) return last->second;
  using namespace std::chrono;
  const sys_seconds at{seconds(unix_seconds)};
  // floor rather than truncation, so a negative time lands on the day before: -1 gives 31 Dec
  // 1969, 23:59:59.
  const auto day_point = floor<days>(at);
  const year_month_day date(day_point);
  const hh_mm_ss time(at - day_point);
  last.emplace(
      unix_seconds,
      fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                  kDays[weekday(day_point).c_encoding()], static_cast<unsigned>(date.day()),
                  kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  time.hours().count(), time.minutes().count(), time.seconds().count()));
  return last->second;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  for (auto read : {read_imf_fixdate, read_rfc850, read_asctime}) {
    if (const auto fields = read(text)) return to_unix_seconds(*fields);
  }
  return std::nullopt;
}

}  // namespace http

/*
 * Parses timestamps with a Cursor whose failure sticks once set. date_and_time reads the shared
 * date-and-time prefix and checks its ranges. store_form then requires the text to end. rfc3339
 * instead accepts an optional fraction and requires a zone or offset before the end.
 * parse_timestamp tries the store form first and falls back to RFC 3339.
 */
#include "scorer/timestamp.hpp"

namespace scorer {

namespace {

using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Reads fixed-width fields left to right; every read fails once one has.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool ok() const { return ok_; }
  // at_end is false once any read has failed, so a failed parse never passes the end check.
  bool at_end() const { return ok_ && pos_ == text_.size(); }
  bool peek_is(char c) const { return ok_ && pos_ < text_.size() && text_[pos_] == c; }

  // Exactly `width` ASCII digits.
  int number(int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
      if (!digit_here()) return fail();
      // A short or non-digit field makes fail() return 0. Callers ignore that value because they
      // check ok() before using the fields.
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  // One character out of `choices`, or '\0' (and failure) when absent.
  char one_of(std::string_view choices) {
    if (!ok_ || pos_ == text_.size() || choices.find(text_[pos_]) == std::string_view::npos) {
      fail();
      return '\0';
    }
    return text_[pos_++];
  }

  // "." and one or more digits; the first six give microseconds.
  microseconds fraction() {
    one_of(".");
    // A dot with no digit after it fails the parse.
    if (!digit_here()) return microseconds(fail());
    std::int64_t micros = 0;
    int used = 0;
    for (; digit_here(); ++pos_) {
      if (used < 6) {
        micros = micros * 10 + (text_[pos_] - '0');
        ++used;
      }
    }
    // Digits past the sixth are consumed but dropped, and fewer digits are scaled up: ".5" gives
    // 500000 microseconds.
    for (; used < 6; ++used) micros *= 10;
    return microseconds(micros);
  }

 private:
  bool digit_here() const {
    return ok_ && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
  }
  int fail() {
    ok_ = false;
    return 0;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// "YYYY-MM-DD", the separator, then "HH:MM:SS" (a leap second 60 allowed).
std::optional<Timestamp> date_and_time(Cursor& in, std::string_view separators) {
  const int year = in.number(4);
  in.one_of("-");
  const auto month = static_cast<unsigned>(in.number(2));
  in.one_of("-");
  const auto day = static_cast<unsigned>(in.number(2));
  in.one_of(separators);
  const int hour = in.number(2);
  in.one_of(":");
  const int minute = in.number(2);
  in.one_of(":");
  const int second = in.number(2);
  // year_month_day::ok rejects impossible dates such as February 30, so the checks below need only
  // cover the time fields.
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (!in.ok() || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // A second of 60 is added as 60 seconds, so it lands on the first second of the next minute.
  return Timestamp(std::chrono::sys_days(date)) + std::chrono::hours(hour) + minutes(minute) +
         seconds(second);
}

std::optional<Timestamp> store_form(std::string_view text) {
  Cursor in(text);
  auto time = date_and_time(in, " ");
  if (!time || !in.at_end()) return std::nullopt;
  return time;
}

std::optional<Timestamp> rfc3339(std::string_view text) {
  Cursor in(text);
  auto time = date_and_time(in, "Tt ");
  if (!time) return std::nullopt;
  if (in.peek_is('.')) *time += in.fraction();
  const char zone = in.one_of("Zz+-");
  // With +02:00, UTC is two hours earlier, so 12:00+02:00 becomes 10:00 UTC; with '-' the offset
  // is added instead.
  if (zone == '+' || zone == '-') {
    const int hours = in.number(2);
    in.one_of(":");
    const int mins = in.number(2);
    if (hours > 23 || mins > 59) return std::nullopt;
    // The text gives local time; UTC lies the offset behind it.
    const minutes offset = std::chrono::hours(hours) + minutes(mins);
    *time -= zone == '+' ? offset : -offset;
  }
  if (!in.at_end()) return std::nullopt;
  return time;
}

}  // namespace

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  if (auto time = store_form(text)) return time;
  return rfc3339(text);
}

}  // namespace scorer

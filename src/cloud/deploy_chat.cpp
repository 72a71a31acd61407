/*
 * Builds the deploy request's chat body and reads the cloud's answer to it. deploy_prompt turns an
 * ad's optional facts into fixed prompt text, using prompt_number for its two numbers, and
 * chat_body wraps that text in a JSON object. read_chat_reply and error_body_text turn a raw
 * answer body into bounded texts, each cutting with base::cut_utf8 only after the text is known to
 * be valid UTF-8.
 */
#include "cloud/deploy_chat.hpp"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "base/unicode_trim.hpp"
#include "base/utf8.hpp"
#include "json/writer.hpp"

namespace cloud {

namespace {

constexpr std::string_view kUntitled = "Untitled";
constexpr std::string_view kNoLabel = "unknown";
constexpr std::string_view kSource = "morvi";

// Deeper answers are treated as unreadable, like any other malformed body.
constexpr std::size_t kMaxAnswerDepth = 128;

// A present text is trimmed, and only an absent one takes `absent`, so a label made only of blanks
// gives an empty text, not the default.
std::string trimmed(const std::optional<std::string>& text, std::string_view absent) {
  return std::string(text ? base::trim_unicode_whitespace(*text) : absent);
}

std::string text_member(const boost::json::object& object, std::string_view key) {
  const auto* member = object.if_contains(key);
  if (!member || !member->is_string()) return {};
  const auto& text = member->get_string();
  return std::string(text.data(), text.size());
}

}  // namespace

std::string prompt_number(double value) {
  // Fixed notation of a double needs at most 309 integer digits, or 767
  // fraction digits below one; shortest round-trip output stays far below.
  std::array<char, 800> digits;
  const auto written =
      std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  // Should the buffer still be too small, the number is written as nothing rather than as a
  // partial string.
  if (written.ec != std::errc()) return {};
  return std::string(digits.data(), written.ptr);
}

std::string deploy_prompt(const models::DeployToQelvoRequest& ad) {
  std::string headline = trimmed(ad.headline, kUntitled);
  // The default in trimmed covers only an absent headline; this line covers one that trims to
  // nothing. The network gets no such second default.
  if (headline.empty()) headline = kUntitled;
  const std::string landing_page = trimmed(ad.lp_url, "");
  const std::string network = trimmed(ad.ad_label, kNoLabel);

  std::string prompt = "Deploy this winning ad I found with Morvi:\n\nWINNING AD:\n";
  prompt += "- Headline: " + headline + "\n";
  prompt += "- Landing page: " + landing_page + "\n";
  prompt += "- Network: " + network + "\n";
  prompt += "- Score: " + prompt_number(ad.total_score.value_or(0.0)) + "/100\n";
  prompt += "- Running for: " + prompt_number(ad.longevity_days.value_or(0.0)) + " days\n";
  prompt +=
      "\nINSTRUCTIONS:\n"
      "1. Visit the landing page and study its structure, copy, and offer\n"
      "2. Clone the page structure and write 3 headline variations\n"
      "3. Set up the campaign on my connected ad accounts\n"
      "4. Set initial daily budget to $25 with auto-pause above $15 CPA\n"
      "5. Install tracking pixels\n"
      "6. Report back when everything is live";
  return prompt;
}

std::string chat_body(std::string_view prompt) {
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("message", prompt)
      .member("source", kSource)
      .end_object();
  return body;
}

ChatReply read_chat_reply(const std::optional<std::string>& body) {
  if (!body) return {};
  boost::json::parse_options options;
  options.max_depth = kMaxAnswerDepth;
  boost::system::error_code error;
  // The parser's default options refuse invalid UTF-8, so a reply taken from a parsed string
  // already meets cut_utf8's precondition.
  const boost::json::value answer = boost::json::parse(*body, error, {}, options);
  if (error || !answer.is_object()) return {};
  const auto& object = answer.get_object();
  std::string reply = text_member(object, "reply");
  // The view is a prefix of `reply`, so its size is the cut length: with a two-byte character at
  // bytes 499 and 500 of a longer reply, the cut keeps 499 bytes.
  reply.resize(base::cut_utf8(reply, kReplyLimit).size());
  return {text_member(object, "model"), std::move(reply)};
}

std::string error_body_text(const std::optional<std::string>& body) {
  if (!body) return {};
  // Repair comes first because cut_utf8 needs valid text, and each U+FFFD takes three of the 200
  // bytes.
  std::string text = base::utf8_lossy(*body);
  text.resize(base::cut_utf8(text, kErrorBodyLimit).size());
  return text;
}

}  // namespace cloud

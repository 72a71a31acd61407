/*
 * Tests the steps that turn a request to deploy an ad into a chat call: how numbers are printed in
 * the prompt, the prompt text, the JSON body that carries it, and how the reply and an error body
 * are read. Expected prompts are built line by line by prompt_lines and compared with the real
 * prompt after lines_of splits it, so a mismatch points at a single line. The reply and error
 * tests check that bodies are cut to byte limits without splitting a UTF-8 character.
 */
#include "cloud/deploy_chat.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Splits at every '\n' and always pushes the remainder. So "a\nb" gives {"a","b"}, "a\n" gives
// {"a",""}, and an empty text gives one empty line. A trailing line feed therefore shows up as an
// extra empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  lines.push_back(text.substr(from));
  return lines;
}

// The fixed tail that every prompt ends with; the leading empty string is the blank line between
// the ad block and the instructions.
const std::vector<std::string> kInstructions = {
    "",
    "INSTRUCTIONS:",
    "1. Visit the landing page and study its structure, copy, and offer",
    "2. Clone the page structure and write 3 headline variations",
    "3. Set up the campaign on my connected ad accounts",
    "4. Set initial daily budget to $25 with auto-pause above $15 CPA",
    "5. Install tracking pixels",
    "6. Report back when everything is live",
};

// Score and days are passed as already-formatted strings, so each test states the exact number
// text it expects; only the score gets the "/100" suffix.
std::vector<std::string> prompt_lines(const std::string& headline, const std::string& page,
                                      const std::string& network, const std::string& score,
                                      const std::string& days) {
  std::vector<std::string> lines = {"Deploy this winning ad I found with Morvi:",
                                    "",
                                    "WINNING AD:",
                                    "- Headline: " + headline,
                                    "- Landing page: " + page,
                                    "- Network: " + network,
                                    "- Score: " + score + "/100",
                                    "- Running for: " + days + " days"};
  lines.insert(lines.end(), kInstructions.begin(), kInstructions.end());
  return lines;
}

// Each double must print as the shortest decimal that reads back to the same value, written in
// full with no exponent. For example, 1e21 gives 22 digits and denorm_min gives 323 zeros after
// the point. For 2^63 the digits stop once the double is fixed and zeros fill the rest.
TEST(PromptNumber, IsTheShortestPlainDecimal) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "0"},
      {87.0, "87"},
      {87.5, "87.5"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456789.125, "123456789.125"},
      {1e22, "10000000000000000000000"},
      {1e23, "100000000000000000000000"},
      {-4.5e15, "-4500000000000000"},
      {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 is not a double
      {0x1p63, "9223372036854776000"},           // 2^63, whose exact digits are longer
      {123456789012345680000.0, "123456789012345680000"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(cloud::prompt_number(value), text) << text;
  }
}

// An empty request prints "Untitled" for the headline, an empty landing page, "unknown" for the
// network and zero for both numbers.
TEST(DeployPrompt, EmptyRequestTakesTheDefaults) {
  EXPECT_EQ(lines_of(cloud::deploy_prompt({})), prompt_lines("Untitled", "", "unknown", "0", "0"));
}

// Leading and trailing white space, including tabs and the ideographic space U+3000, is trimmed
// from each text, and 87.0 prints without a fraction.
TEST(DeployPrompt, TextsAreTrimmedAndNumbersPlain) {
  models::DeployToQelvoRequest ad;
  ad.headline = " \u3000Lose 10 lbs? ";
  ad.lp_url = "\thttps://example.com/offer ";
  ad.ad_label = " Taboola ";
  ad.total_score = 87.0;
  ad.longevity_days = 12.5;
  EXPECT_EQ(lines_of(cloud::deploy_prompt(ad)),
            prompt_lines("Lose 10 lbs?", "https://example.com/offer", "Taboola", "87", "12.5"));
}

// A headline of only white space falls back to "Untitled", but a blank label is trimmed to empty
// rather than replaced. The "unknown" default applies only when the label is absent.
TEST(DeployPrompt, BlankHeadlineIsUntitledButBlankLabelStaysEmpty) {
  models::DeployToQelvoRequest ad;
  ad.headline = "   ";
  ad.ad_label = " \n ";
  EXPECT_EQ(lines_of(cloud::deploy_prompt(ad)), prompt_lines("Untitled", "", "", "0", "0"));
}

// Values are not escaped for the prompt, so a line feed in the headline splits its line and the 16
// expected lines become 17.
TEST(DeployPrompt, LineFeedsInValuesAddLines) {
  models::DeployToQelvoRequest ad;
  ad.headline = "one\ntwo";
  EXPECT_EQ(lines_of(cloud::deploy_prompt(ad)).size(), 17u);
}

// Quotes and the line feed are JSON-escaped inside "message", which sits beside a fixed "source"
// member.
TEST(ChatBody, CarriesThePromptAndTheSource) {
  EXPECT_EQ(cloud::chat_body("a \"b\"\nc"), R"({"message":"a \"b\"\nc","source":"morvi"})");
}

// Only string values of "model" and "reply" are taken. A non-string value, a non-object, a broken
// or absent body all yield empty texts. When a key repeats, the last value wins, and the model
// text is never shortened.
TEST(ChatReply, TakesTextMembersOnly) {
  const std::string long_reply(600, 'r');
  const std::pair<std::optional<std::string>, cloud::ChatReply> cases[] = {
      {R"({"model":"qelvo-1","reply":"Deployed.","extra":[1]})", {"qelvo-1", "Deployed."}},
      {R"({"reply":"only"})", {"", "only"}},
      {R"({"model":3,"reply":null})", {"", ""}},
      {R"({"model":"a","model":"b","reply":"x"})", {"b", "x"}},
      {R"(["model","reply"])", {"", ""}},
      {"Deployed.", {"", ""}},
      {"", {"", ""}},
      {R"({"model":"m")", {"", ""}},
      {std::nullopt, {"", ""}},
      {R"({"model":")" + long_reply + R"(","reply":"r"})", {long_reply, "r"}},  // never cut
  };
  for (const auto& [body, expected] : cases) {
    // Only the first 60 characters label a case, since the long one runs past 600.
    SCOPED_TRACE(body.value_or("(unread)").substr(0, 60));
    const auto reply = cloud::read_chat_reply(body);
    EXPECT_EQ(reply.model, expected.model);
    EXPECT_EQ(reply.reply, expected.reply);
  }
}

// The limit counts UTF-8 bytes after unescaping. A multi-byte character that would cross byte 500
// is dropped whole. For example, 498 'a' plus the 3-byte euro sign would need 501 bytes, so only
// the 498 'a' remain; the escaped é (2 bytes) after 499 'a' is dropped the same way.
TEST(ChatReply, ReplyIsCutToFiveHundredBytesAtACharacterBoundary) {
  const auto reply_of = [](const std::string& reply) {
    return cloud::read_chat_reply(R"({"reply":")" + reply + R"("})").reply;
  };
  const std::string five_hundred(500, 'a');
  EXPECT_EQ(reply_of(five_hundred), five_hundred);
  EXPECT_EQ(reply_of(five_hundred + "b"), five_hundred);
  // A three-byte character over bytes 499 to 501 is left out whole.
  const std::string split = std::string(498, 'a') + "\u20AC" + "tail";
  EXPECT_EQ(reply_of(split), std::string(498, 'a'));
  // An escaped character counts by its UTF-8 bytes.
  EXPECT_EQ(reply_of(std::string(499, 'a') + "\\u00e9"), std::string(499, 'a'));
}

// Invalid bytes are replaced by U+FFFD before the 200-byte cut, so a replacement that would cross
// the limit is dropped whole. For example, 198 'x' plus 0xFF would need 201 bytes and keeps only
// the 198. An empty or unread body gives an empty text.
TEST(ErrorBodyText, IsRepairedAndCutToTwoHundredBytes) {
  std::string thousand;
  for (int i = 0; i < 100; ++i) thousand += "0123456789";
  EXPECT_EQ(cloud::error_body_text(thousand), thousand.substr(0, 200));
  EXPECT_EQ(cloud::error_body_text("bad \xFF byte"), "bad \uFFFD byte");
  EXPECT_EQ(cloud::error_body_text(std::string(199, 'x') + "\u00E9"), std::string(199, 'x'));
  EXPECT_EQ(cloud::error_body_text(std::string(198, 'x') + "\xFF"), std::string(198, 'x'));
  EXPECT_EQ(cloud::error_body_text(std::string()), "");
  EXPECT_EQ(cloud::error_body_text(std::nullopt), "");
}

}  // namespace

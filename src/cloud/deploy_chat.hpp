#pragma once
// The deploy request's chat exchange: the prompt built from the ad's facts,
// the request body, and what is taken from the cloud's answer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "models/cloud_messages.hpp"

namespace cloud {

inline constexpr std::size_t kReplyLimit = 500;
inline constexpr std::size_t kErrorBodyLimit = 200;

// A number as the prompt writes it: the shortest decimal form that reads
// back as the same value, never with an exponent, with no decimal point for
// a whole value ("87", "12.5", "0").
std::string prompt_number(double value);

// The 16-line deploy order. Missing facts take their defaults ("Untitled",
// an empty landing page, "unknown" network, 0); the texts are trimmed, and a
// headline that is then empty becomes "Untitled" too.
std::string deploy_prompt(const models::DeployToQelvoRequest& ad);

// {"message":prompt,"source":"morvi"}
std::string chat_body(std::string_view prompt);

// What a successful chat answer says. Members that are missing or not texts,
// and bodies that are missing or not a JSON object, give empty texts; the
// reply is cut to kReplyLimit bytes at a character boundary.
struct ChatReply {
  std::string model;
  std::string reply;
};
ChatReply read_chat_reply(const std::optional<std::string>& body);

// The text of an error answer's body for a message: invalid UTF-8 repaired,
// cut to kErrorBodyLimit bytes at a character boundary; empty when the body
// could not be read.
std::string error_body_text(const std::optional<std::string>& body);

}  // namespace cloud

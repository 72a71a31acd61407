/*
 * Checks that a status prints as its number, a space and the standard reason phrase, with a
 * placeholder phrase for any code that has none, even inside known ranges such as 299 and 599.
 */
#include "cloud/status_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StatusText, NumberBlankAndStandardPhrase) {
  const std::pair<unsigned, std::string> cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {429, "429 Too Many Requests"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(cloud::status_text(status), text);
}

}  // namespace

#pragma once
// One request of a run: sent on a kept-alive client, timed, and counted in
// the run's tally under its route.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stress/tally.hpp"
#include "support/http_client.hpp"

namespace stress {

struct Request {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string body = {};
};

// A POST of a JSON body.
Request post_json(std::string target, std::string body);

// Sends `request` and counts its answer; the answer, or nullopt when the
// connection broke (then `client` is closed, to connect again next time).
// A broken connection is a fault unless `may_break`.
std::optional<testing_support::HttpResponse> send(testing_support::HttpClient& client, Tally& tally,
                                                  const Request& request,
                                                  const std::vector<int>& expected = {200},
                                                  bool may_break = false);

// Opens the event feed on `client` and reads its head; true when it answered
// 200 with the event-stream content type. The feed stays open until the
// client closes.
bool open_feed(testing_support::HttpClient& client, Tally& tally);

}  // namespace stress

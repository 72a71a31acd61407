/*
 * Sends one request of a run, times it and records its answer or its broken connection in the
 * tally under its route. A broken connection closes the client.
 */
#include "stress/requests.hpp"

#include "stress/service.hpp"

namespace stress {

namespace {

constexpr const char* kFeedRoute = "GET /api/scan-feed";

// The query is dropped, so "/api/ads?limit=50" counts as "GET /api/ads". With no '?', find gives
// npos and the whole target is kept.
std::string route_of(const Request& request) {
  return request.method + " " + request.target.substr(0, request.target.find('?'));
}

}  // namespace

Request post_json(std::string target, std::string body) {
  return Request{
      "POST", std::move(target), {{"Content-Type", "application/json"}}, std::move(body)};
}

std::optional<testing_support::HttpResponse> send(testing_support::HttpClient& client, Tally& tally,
                                                  const Request& request,
                                                  const std::vector<int>& expected,
                                                  bool may_break) {
  const auto start = Clock::now();
  try {
    auto answer = client.request(request.method, request.target, request.headers, request.body);
    tally.record(route_of(request), answer, Clock::now() - start, expected);
    // A refused body, for one, ends its connection.
    if (answer.header("Connection") == "close") client.close();
    return answer;
  } catch (const std::exception& e) {
    // A thrown error is recorded as a break, which counts as a fault unless may_break is set.
    tally.record_broken(route_of(request), e.what(), may_break);
    client.close();
    return std::nullopt;
  }
}

bool open_feed(testing_support::HttpClient& client, Tally& tally) {
  const auto start = Clock::now();
  try {
    // The feed request is written raw, so that only the head is read and the stream stays open.
    client.send("GET /api/scan-feed HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string head = client.read_until("\r\n\r\n");
    testing_support::HttpResponse answer;
    // In "HTTP/1.1 200 OK", the three characters at offset 9 are "200". Any other head gives 0,
    // which throws below.
    answer.status = head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : 0;
    if (answer.status == 0) throw std::runtime_error("no answer head: " + head.substr(0, 80));
    tally.record(kFeedRoute, answer, Clock::now() - start);
    return answer.status == 200 && head.find("text/event-stream") != std::string::npos;
  } catch (const std::exception& e) {
    tally.record_broken(kFeedRoute, e.what());
    client.close();
    return false;
  }
}

}  // namespace stress

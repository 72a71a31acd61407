/*
 * Builds the named request kinds of the resource run. Each kind is a callable given a client, the
 * tally and an index, and the index picks which of its requests to send. run_kinds gives every
 * client thread its own kept-alive client and a share of the indices, and it runs every kind for
 * each index.
 */
#include "stress/request_kinds.hpp"

#include <thread>

#include "stress/service.hpp"

namespace stress {

namespace {

using testing_support::HttpClient;

// A kind that sends `requests` in turn.
Kind cycle(std::string name, std::vector<Request> requests, std::vector<int> expected = {200}) {
  // The request list and the accepted statuses are moved into the callable, so each kind owns its
  // copies.
  return {std::move(name), [requests = std::move(requests), expected = std::move(expected)](
                               HttpClient& client, Tally& tally, std::size_t i) {
            // The index wraps around the list: with three requests, i = 4 sends requests[1].
            send(client, tally, requests[i % requests.size()], expected);
          }};
}

}  // namespace

std::vector<Kind> every_kind(const std::vector<Batch>& seed) {
  std::vector<Kind> kinds;
  kinds.push_back(cycle("health", {{"GET", "/api/health"}}));
  kinds.push_back(cycle("ad lists", {{"GET", "/api/ads?limit=50"},
                                     {"GET", "/api/ads?sort=newest&label=mgid&offset=5"},
                                     {"GET", "/api/new?hours=48", {{"Accept-Encoding", "gzip"}}}}));
  // The id runs from 1 to 600 and wraps: i = 599 asks for id 600, and i = 600 asks for id 1.
  kinds.push_back(
      {"ad by id", [](HttpClient& client, Tally& tally, std::size_t i) {
         // Ids past the seed's ads answer 404.
         send(client, tally, {"GET", "/api/ad?id=" + std::to_string(1 + i % 600)}, {200, 404});
       }});
  kinds.push_back(cycle(
      "stats", {{"GET", "/api/stats"}, {"GET", "/api/stats", {{"Accept-Encoding", "gzip"}}}}));
  kinds.push_back(cycle("scan log", {{"GET", "/api/scan-log"}}));
  kinds.push_back(cycle(
      "export", {{"GET", "/api/export"}, {"GET", "/api/export", {{"Accept-Encoding", "gzip"}}}}));
  kinds.push_back(cycle("scan control", {{"GET", "/api/scan-trigger"}, {"GET", "/api/scan-stop"}}));
  // The shared client is ignored, and the feed opens on a new client made for this call alone.
  kinds.push_back({"feed", [](HttpClient&, Tally& tally, std::size_t) {
                     HttpClient feed(kPort);
                     open_feed(feed, tally);
                   }});
  kinds.push_back(cycle("settings reads", {{"GET", "/api/settings/scan"},
                                           {"GET", "/api/settings/scoring"},
                                           {"GET", "/api/settings/networks"},
                                           {"GET", "/api/settings/media-buyer-mode"},
                                           {"GET", "/api/settings/meta-keywords"},
                                           {"GET", "/api/settings/qelvo"}}));
  kinds.push_back(cycle(
      "settings writes",
      {post_json("/api/settings/scan", R"({"auto_scan":false,"interval_minutes":30})"),
       post_json("/api/settings/scoring", R"({"headline_score":3.5})"),
       post_json("/api/settings/networks", R"({"enabled":["taboola","outbrain"]})"),
       post_json("/api/settings/media-buyer-mode", R"({"enabled":false})"),
       post_json("/api/settings/meta-keywords", R"({"keywords":["deal"],"useDefaults":true})"),
       // An empty key clears the setting without asking the cloud.
       post_json("/api/settings/qelvo", R"({"api_key":""})")}));
  // `seed` is held by reference and indexed by i modulo its size, which is why it must outlive the
  // kinds.
  kinds.push_back({"ingest", [&seed](HttpClient& client, Tally& tally, std::size_t i) {
                     // The seed again: updates, so that the store keeps its size.
                     send(client, tally, post_json("/api/ingest", seed[i % seed.size()].body));
                   }});
  kinds.push_back(cycle("scoring", {{"POST", "/api/score-all"}, {"POST", "/api/update-ranks"}}));
  // Without a stored key neither route reaches the cloud.
  kinds.push_back(
      cycle("cloud without a key",
            {{"POST", "/api/push-to-qelvo"},
             post_json("/api/deploy-to-qelvo", R"({"headline":"h","ad_label":"mgid"})")},
            {400}));
  // Every request here is malformed, and any of the four statuses counts as the expected answer.
  kinds.push_back(cycle("refused requests",
                        {{"POST", "/api/ingest", {{"Content-Type", "text/plain"}}, "{}"},
                         post_json("/api/ingest", "{}"),
                         post_json("/api/ingest", R"({"ads":[)"),
                         {"GET", "/api/ads?limit=abc"},
                         {"GET", "/api/ad"},
                         {"POST", "/api/health"}},
                        {400, 405, 415, 422}));
  // A new client is made for each call, and the shared client is not used.
  kinds.push_back({"body over the limit", [](HttpClient&, Tally& tally, std::size_t) {
                     // Refused on its length alone; the client never sends it.
                     HttpClient client(kPort);
                     send(client, tally,
                          {"POST",
                           "/api/ingest",
                           {{"Content-Type", "application/json"}, {"Content-Length", "3000000"}}},
                          {413});
                   }});
  // Missing paths are expected to answer 404, so both 200 and 404 count.
  kinds.push_back(cycle("files and protocol",
                        {{"OPTIONS", "/api/ingest", {{"Origin", "http://example.test"}}},
                         {"HEAD", "/api/stats"},
                         {"GET", "/"},
                         {"GET", "/nothing/here"},
                         {"GET", "/favicon.ico"},
                         {"GET", "/images/none.png"}},
                        {200, 404}));
  return kinds;
}

void run_kinds(const std::vector<Kind>& kinds, int count, int clients, Tally& tally) {
  // The jthreads join when this vector is destroyed, so run_kinds returns only after every client
  // has finished.
  std::vector<std::jthread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      HttpClient client(kPort);
      // Client c takes the indices c, c + clients, and so on. With count 10 and 4 clients, client
      // 1 sends indices 1, 5 and 9.
      for (int i = c; i < count; i += clients) {
        // For each index, every kind runs in list order on this thread's client.
        for (const auto& kind : kinds) kind.run(client, tally, static_cast<std::size_t>(i));
      }
    });
  }
}

}  // namespace stress

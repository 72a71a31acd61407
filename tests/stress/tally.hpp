#pragma once
// Every answer of a run, counted by route and status, and the answers that
// the service must not give under load: a status that the route does not
// answer to a well-formed request, a 5xx that is not one of the documented
// refusals below, or a connection that broke while the service ran.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.hpp"

namespace stress {

using Clock = std::chrono::steady_clock;

// A 5xx that the service answers by design. `min_wait` is how long the
// request must have waited before it may be answered so: the same answer
// sooner means the wait it stands for was cut short.
struct DocumentedFailure {
  int status;
  std::string_view body;
  std::chrono::milliseconds min_wait;
};

// The 5xx answers that the store and the server document for a well-formed
// request under load (see src/routes/app_error.cpp, src/db/pool.cpp,
// src/http/server.cpp):
inline constexpr DocumentedFailure kDocumentedFailures[] = {
    // A store route whose borrow found every pooled connection on loan for
    // the pool's whole wait (30 s), or an ingest that found the memory for
    // parsed batches (256 MiB over all requests) taken for that wait.
    {503, R"({"error":"Pool error: timed out waiting for connection"})",
     std::chrono::milliseconds(30000)},
    // The server's memory for request bodies in flight (64 MiB over all
    // connections) was spent: the body is refused unread.
    {503, "Too many request bodies in flight, try again", std::chrono::milliseconds(0)},
    // A write that waited the busy time-out (15 s) for the write lock.
    {500, R"({"error":"DB error: database is locked"})", std::chrono::milliseconds(15000)},
    // The same for the scoring pass, whose failure text comes bare.
    {500, R"({"error":"database is locked"})", std::chrono::milliseconds(15000)},
};

// Whether `status` with `body` (decompressed), answered after `waited`, is a
// documented refusal.
bool is_documented_failure(int status, std::string_view body, Clock::duration waited);

class Tally {
 public:
  // Counts one answer to `route` ("GET /api/ads"); `expected` are the
  // statuses that the route gives to the request sent.
  void record(std::string_view route, const testing_support::HttpResponse& answer,
              Clock::duration waited, const std::vector<int>& expected = {200});
  // Counts a request whose connection failed; a fault unless `expected`.
  void record_broken(std::string_view route, std::string_view why, bool expected = false);

  std::size_t requests() const;
  // One line per route: "GET /api/ads: 200 x 120, 503 x 2".
  std::vector<std::string> summary() const;
  // The faults seen, a few examples per kind.
  std::vector<std::string> faults() const;

 private:
  void fault(std::string key, std::string example);

  mutable std::mutex mutex_;
  std::map<std::string, std::map<int, std::size_t>> counts_;  // status 0: broken
  std::map<std::string, std::vector<std::string>> faults_;
  std::map<std::string, std::size_t> fault_counts_;
};

// The body as sent before any gzip coding.
std::string plain_body(const testing_support::HttpResponse& answer);

}  // namespace stress

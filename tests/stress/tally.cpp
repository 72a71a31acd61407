/*
 * Counts the answers of a stress run and picks out the faults among them. record and record_broken
 * first bump a per-route, per-status counter. They then report a fault unless the status was
 * expected, a 5xx matches a documented refusal after a long enough wait, or a broken connection
 * was expected. fault keeps a count and up to three examples per kind. One mutex guards all three
 * maps, so worker threads can record while requests, summary and faults read.
 */
#include "stress/tally.hpp"

#include <algorithm>

namespace stress {

namespace {

constexpr std::size_t kExamplesPerFault = 3;

// Answers are timed by the client, which starts its clock a little before
// the server starts the wait.
constexpr double kWaitTolerance = 0.95;

}  // namespace

bool is_documented_failure(int status, std::string_view body, Clock::duration waited) {
  return std::any_of(std::begin(kDocumentedFailures), std::end(kDocumentedFailures),
                     [&](const DocumentedFailure& documented) {
                       // All three fields must match. For example, the pool refusal's 30000 ms
                       // times 0.95 is 28500 ms: a 29 s wait passes and a 28 s wait does not.
                       return documented.status == status && documented.body == body &&
                              waited >= documented.min_wait * kWaitTolerance;
                     });
}

std::string plain_body(const testing_support::HttpResponse& answer) {
  const auto coding = answer.header("Content-Encoding");
  // Only gzip is undone; a body with any other coding is returned as it came.
  return coding && *coding == "gzip" ? testing_support::gunzip(answer.body) : answer.body;
}

void Tally::record(std::string_view route, const testing_support::HttpResponse& answer,
                   Clock::duration waited, const std::vector<int>& expected) {
  {
    std::lock_guard lock(mutex_);
    // The count comes before any check, so every answer shows in requests and summary. The block
    // ends the lock before fault, which locks the same non-recursive mutex.
    ++counts_[std::string(route)][answer.status];
  }
  if (std::find(expected.begin(), expected.end(), answer.status) != expected.end()) return;
  std::string body = plain_body(answer);
  // Only a 5xx is compared with the documented list, so an unexpected 4xx is always a fault.
  if (answer.status >= 500 && is_documented_failure(answer.status, body, waited)) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  // Faults are grouped by route and status, such as "GET /api/ads answered 500". The example keeps
  // at most 200 characters of the body and the wait.
  fault(std::string(route) + " answered " + std::to_string(answer.status),
        body.substr(0, 200) + " (after " + std::to_string(ms) + " ms)");
}

void Tally::record_broken(std::string_view route, std::string_view why, bool expected) {
  {
    std::lock_guard lock(mutex_);
    // Status 0 in counts_ stands for a broken connection.
    ++counts_[std::string(route)][0];
  }
  if (!expected) fault(std::string(route) + ": connection broken", std::string(why));
}

void Tally::fault(std::string key, std::string example) {
  std::lock_guard lock(mutex_);
  auto& examples = faults_[key];
  ++fault_counts_[key];
  // The count keeps rising after the three examples are kept.
  if (examples.size() < kExamplesPerFault) examples.push_back(std::move(example));
}

std::size_t Tally::requests() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [route, statuses] : counts_) {
    for (const auto& [status, count] : statuses) total += count;
  }
  return total;
}

std::vector<std::string> Tally::summary() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [route, statuses] : counts_) {
    std::string line = route + ":";
    for (const auto& [status, count] : statuses) {
      // The first entry follows the colon with a space and later ones with a comma. std::map
      // orders status 0 first, as in "POST /api/ingest: broken x 1, 200 x 40".
      line += (line.back() == ':' ? " " : ", ") +
              (status ? std::to_string(status) : std::string("broken")) + " x " +
              std::to_string(count);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> Tally::faults() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [key, examples] : faults_) {
    // at() finds the key because fault writes faults_ and fault_counts_ together under the lock.
    std::string line = key + " (" + std::to_string(fault_counts_.at(key)) + " times), e.g.";
    for (const auto& example : examples) line += "\n      " + example;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace stress

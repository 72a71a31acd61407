/*
 * Posts batches of new ads until the stop token fires. Each batch's fingerprints, status and send
 * and answer times go into the ledger. The client's seed fixes the run of batch sizes and pauses.
 */
#include "stress/ingest_client.hpp"

#include <random>
#include <thread>

#include "stress/ad_batch.hpp"
#include "stress/requests.hpp"
#include "stress/service.hpp"

namespace stress {

namespace {

// A scanner's page of results, give or take.
constexpr int kMinBatch = 20;
constexpr int kMaxBatch = 60;
// After a broken connection: the service is being restarted.
constexpr auto kReconnectPause = std::chrono::milliseconds(20);

}  // namespace

void ingest_until(std::stop_token stop, const IngestClient& client, Ledger& ledger, Tally& tally) {
  // The seed is per client, so two clients with different seeds draw different sizes and pauses.
  std::mt19937 random(client.seed);
  std::uniform_int_distribution<int> size(kMinBatch, kMaxBatch);
  std::uniform_int_distribution<int> pause(0, static_cast<int>(client.max_pause.count()));
  testing_support::HttpClient http(kPort);
  for (int serial = 0; !stop.stop_requested(); ++serial) {
    // The serial makes each batch's fingerprints new, for example "K-c0-b7-a12".
    Batch batch = make_batch(client.prefix + "b" + std::to_string(serial) + "-", size(random));
    // The send time is taken before the request is sent, so the record spans the whole exchange.
    BatchRecord record{std::move(batch.fingerprints), 0, Clock::now(), {}};
    const auto answer =
        send(http, tally, post_json("/api/ingest", std::move(batch.body)), {200}, client.may_break);
    record.answered = Clock::now();
    // Without an answer the status stays 0, so the ledger can tell an unanswered batch from a
    // refused one.
    if (answer) record.status = answer->status;
    ledger.add(std::move(record));
    // The extra pause after a broken send gives a restarting service time to listen again.
    if (!answer) std::this_thread::sleep_for(kReconnectPause);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
  }
}

}  // namespace stress

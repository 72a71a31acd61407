#pragma once
// The state every route handler shares, created once at start-up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/client.hpp"
#include "db/pool.hpp"
#include "routes/app_error.hpp"
#include "routes/background_tasks.hpp"
#include "routes/batch_memory.hpp"
#include "routes/broadcast.hpp"
#include "routes/notify.hpp"
#include "routes/scoring_runs.hpp"
#include "routes/store_generation.hpp"

namespace routes {

inline constexpr std::size_t kScanLineCapacity = 256;
// Parsed ingest batches held at once, all requests together (see
// routes/batch_memory.hpp): one batch of the shortest ads that a body can
// hold, while it is read, or several ordinary ones.
inline constexpr std::uint64_t kBatchMemoryLimit = 256 * 1024 * 1024;

struct AppState {
  AppState(std::unique_ptr<db::DbPool> p, std::string dir, cloud::Link link,
           std::uint64_t batch_memory = kBatchMemoryLimit)
      : pool(std::move(p)),
        data_dir(std::move(dir)),
        cloud(std::move(link)),
        batches(batch_memory, pool->wait()) {}

  std::unique_ptr<db::DbPool> pool;
  std::string data_dir;
  // Where the cloud routes send their requests.
  cloud::Link cloud;
  std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();
  // Scan lines for the scan feed; nothing in the service sends on it yet.
  BroadcastSender sse_tx{kScanLineCapacity};
  // Woken by the scan-control routes; nothing in the service waits on them yet.
  std::shared_ptr<Notify> scan_trigger = std::make_shared<Notify>();
  std::shared_ptr<Notify> stop_trigger = std::make_shared<Notify>();
  std::shared_ptr<Notify> shutdown = std::make_shared<Notify>();
  // Moved by archive-reset; lists sent in blocks check it (list_body.hpp).
  StoreGeneration store_generation;
  // How long a scan feed stays silent before it sends a keep-alive comment.
  std::chrono::milliseconds scan_feed_keepalive = std::chrono::seconds(30);
  // Room for parsed ingest batches; a request waits for it up to the pool's wait.
  BatchMemory batches;
  // Score-all runs, one at a time and shared by the callers that wait.
  ScoringRuns scoring;
  // Cloud pushes still running. Declared after the pool: the state ends
  // them (at their next wait) before the pool they borrow from goes.
  BackgroundTasks background;

  // Borrows a pooled connection, waiting up to the pool's wait. Blocks: only
  // for handlers that run on the blocking pool.
  Result<db::DbConnection> borrow() const {
    auto conn = pool->get();
    if (!conn) return AppError::Pool(conn.error());
    return std::move(*conn);
  }

  // The scan status as JSON text; copied under its lock.
  std::string scan_status() const {
    std::lock_guard lock(scan_status_mutex_);
    return scan_status_;
  }

 private:
  mutable std::mutex scan_status_mutex_;
  std::string scan_status_ = R"({"status":"idle","updated_at":null})";
};

}  // namespace routes

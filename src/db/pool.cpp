#include "db/pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/logging.hpp"

namespace db {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kBusyTimeout(15000);

constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA busy_timeout=15000;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA cache_size=-8000;"
    "PRAGMA synchronous=NORMAL;";

constexpr const char* kTimedOut = "timed out waiting for connection";

std::shared_ptr<spdlog::logger> pool_log() {
  return logging::target("morvi_core::db");
}

// The engine creates the side files with the database file's permissions, so
// creating the file first with 0600 covers all three.
DbResult<Connection> open_connection(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  auto conn = Connection::open(path);
  if (!conn) return conn.error();
  // Switching to WAL needs a lock that a busy writer may hold: wait for it
  // like every later statement does.
  conn->set_busy_timeout(kBusyTimeout);
  auto configured = conn->exec(kConnectionSettings);
  if (!configured) return configured.error();
  return conn;
}

}  // namespace

struct IdleConnection {
  std::unique_ptr<Connection> conn;
  Clock::time_point born;
  Clock::time_point idle_since;
};

// Everything the pool's threads and lent connections share.
struct DbConnection::Shared {
  explicit Shared(PoolOptions o) : options(std::move(o)) {}

  PoolOptions options;
  std::mutex mutex;
  std::condition_variable returned;       // borrowers wait here
  std::condition_variable maintenance;    // maintenance threads wait here
  std::deque<IdleConnection> idle;        // most recently returned at the back
  std::size_t open_count = 0;             // idle + lent
  std::size_t pending_opens = 0;          // requested, not yet taken by a thread
  std::size_t opening = 0;                // being opened by a maintenance thread
  std::optional<std::string> last_error;  // latest unreported open failure
  std::uint64_t generation = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  // Requires the lock. Asks the maintenance threads for new connections
  // until the idle reserve is met, within max_size.
  void replenish() {
    while (idle.size() + pending_opens + opening < options.min_idle &&
           open_count + pending_opens + opening < options.max_size) {
      ++pending_opens;
      maintenance.notify_one();
    }
  }

  // Requires the lock. Asks for one more connection for a waiting borrower.
  void grow_for_borrower() {
    if (open_count + pending_opens + opening < options.max_size) {
      ++pending_opens;
      maintenance.notify_one();
    }
  }

  void put_back(std::unique_ptr<Connection> conn, Clock::time_point born,
                std::uint64_t conn_generation) {
    std::unique_lock lock(mutex);
    if (conn_generation != generation || stopping) {
      --open_count;
      replenish();
      lock.unlock();
      conn.reset();
      return;
    }
    idle.push_back({std::move(conn), born, Clock::now()});
    returned.notify_one();
  }

  void maintain() {
    std::unique_lock lock(mutex);
    auto next_reap = Clock::now() + options.reaper_period;
    while (!stopping) {
      if (pending_opens > 0) {
        --pending_opens;
        ++opening;
        const std::uint64_t gen = generation;
        lock.unlock();
        auto made = open_connection(options.path);
        lock.lock();
        --opening;
        if (made && gen == generation && !stopping) {
          ++open_count;
          idle.push_back(
              {std::make_unique<Connection>(std::move(*made)), Clock::now(), Clock::now()});
          returned.notify_one();
        } else if (!made) {
          pool_log()->error("{}", made.error().text);
          last_error = made.error().text;
          // Try again shortly rather than spinning on a broken file.
          maintenance.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping; });
          replenish();
        }
        continue;
      }
      if (Clock::now() >= next_reap) {
        reap();
        next_reap = Clock::now() + options.reaper_period;
        continue;
      }
      maintenance.wait_until(lock, next_reap, [&] { return stopping || pending_opens > 0; });
    }
  }

  // Requires the lock. Retires idle connections that sat unused too long or
  // are too old.
  void reap() {
    const auto now = Clock::now();
    std::vector<std::unique_ptr<Connection>> retired;
    for (auto it = idle.begin(); it != idle.end();) {
      if (now - it->idle_since >= options.idle_timeout || now - it->born >= options.max_lifetime) {
        retired.push_back(std::move(it->conn));
        it = idle.erase(it);
        --open_count;
      } else {
        ++it;
      }
    }
    replenish();
    // Closing happens under the lock here; it is rare and quick.
  }
};

DbConnection::DbConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn,
                           std::chrono::steady_clock::time_point born, std::uint64_t generation)
    : pool_(std::move(pool)), conn_(std::move(conn)), born_(born), generation_(generation) {}

DbConnection::DbConnection(DbConnection&& other) noexcept = default;

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    born_ = other.born_;
    generation_ = other.generation_;
  }
  return *this;
}

DbConnection::~DbConnection() {
  give_back();
}

void DbConnection::give_back() noexcept {
  if (pool_ && conn_) pool_->put_back(std::move(conn_), born_, generation_);
  pool_.reset();
}

DbPool::DbPool(std::shared_ptr<DbConnection::Shared> shared) : shared_(std::move(shared)) {}

PoolResult<std::unique_ptr<DbPool>> DbPool::open(PoolOptions options) {
  auto shared = std::make_shared<DbConnection::Shared>(std::move(options));
  std::unique_ptr<DbPool> pool(new DbPool(shared));
  {
    std::lock_guard lock(shared->mutex);
    for (std::size_t i = 0; i < shared->options.maintenance_threads; ++i) {
      shared->threads.emplace_back([s = shared.get()] { s->maintain(); });
    }
    shared->replenish();
  }
  std::unique_lock lock(shared->mutex);
  const bool ready = shared->returned.wait_for(lock, shared->options.connection_timeout,
                                               [&] { return !shared->idle.empty(); });
  if (!ready) {
    std::string text = kTimedOut;
    if (shared->last_error) text += ": " + *shared->last_error;
    return PoolError{std::move(text)};
  }
  return pool;
}

DbPool::~DbPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->idle.clear();
  }
  shared_->maintenance.notify_all();
  for (auto& t : shared_->threads) t.join();
}

PoolResult<DbConnection> DbPool::get() {
  auto& s = *shared_;
  const auto deadline = Clock::now() + s.options.connection_timeout;
  std::unique_lock lock(s.mutex);
  for (;;) {
    while (!s.idle.empty()) {
      IdleConnection candidate = std::move(s.idle.back());
      s.idle.pop_back();
      s.replenish();
      // The check before lending: an empty statement batch.
      if (candidate.conn->exec("")) {
        return DbConnection(shared_, std::move(candidate.conn), candidate.born, s.generation);
      }
      pool_log()->error("{}", candidate.conn->last_error().text);
      --s.open_count;
      s.replenish();
    }
    s.grow_for_borrower();
    if (s.returned.wait_until(lock, deadline) == std::cv_status::timeout && s.idle.empty()) {
      std::string text = kTimedOut;
      if (s.last_error) {
        text += ": " + *s.last_error;
        s.last_error.reset();
      }
      return PoolError{std::move(text)};
    }
  }
}

DbPool::State DbPool::state() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->open_count, shared_->idle.size()};
}

}  // namespace db

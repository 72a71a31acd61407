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

// Closing any descriptor of a file drops every POSIX lock that the process
// holds on it, the engine's locks of the open connections included; an
// outside connection would then take itself for the last one and delete the
// journal that this process still writes into. So the file is opened here
// only to create it: O_EXCL fails on an existing file, and a new file is a
// new inode. The lock keeps the connections that other pool threads open
// from reaching that inode, and locking it, before the descriptor is
// closed. The engine gives the side files the database file's permissions,
// so 0600 covers all three.
DbResult<Connection> open_new_or_existing(const std::string& path) {
  static std::mutex creating;
  std::lock_guard lock(creating);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return Connection::open(path);
}

DbResult<Connection> open_connection(const std::string& path) {
  auto conn = open_new_or_existing(path);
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
  std::condition_variable settled;        // a pause waits here for loans and opens
  std::deque<IdleConnection> idle;        // most recently returned at the back
  std::size_t open_count = 0;             // idle + lent
  std::size_t pending_opens = 0;          // requested, not yet taken by a thread
  std::size_t opening = 0;                // being opened by a maintenance thread
  std::optional<std::string> last_error;  // latest unreported open failure
  std::uint64_t generation = 0;           // advanced when a reset retires every connection
  bool paused = false;                    // a PoolPause holds the file: nothing is lent or opened
  bool stopping = false;
  std::vector<std::thread> threads;

  // Requires the lock.
  bool can_lend() const { return !paused && !idle.empty(); }
  bool can_open() const { return !paused && pending_opens > 0; }
  // Requires the lock. True when no connection is on loan or being opened.
  bool quiet() const { return opening == 0 && open_count == idle.size(); }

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
      settled.notify_all();
      lock.unlock();
      conn.reset();
      return;
    }
    idle.push_back({std::move(conn), born, Clock::now()});
    returned.notify_one();
    settled.notify_all();
  }

  // Ends a pause: lending and opening resume; `held`, when there is one,
  // joins the idle connections.
  void end_pause(std::unique_ptr<Connection> held, Clock::time_point born) {
    {
      std::lock_guard lock(mutex);
      if (held && !stopping) {
        idle.push_back({std::move(held), born, Clock::now()});
      } else if (held) {
        --open_count;
      }
      paused = false;
      replenish();
    }
    held.reset();
    returned.notify_all();
    maintenance.notify_all();
    settled.notify_all();
  }

  void maintain() {
    std::unique_lock lock(mutex);
    auto next_reap = Clock::now() + options.reaper_period;
    while (!stopping) {
      if (can_open()) {
        --pending_opens;
        ++opening;
        const std::uint64_t gen = generation;
        lock.unlock();
        auto made = open_connection(options.path);
        lock.lock();
        --opening;
        settled.notify_all();
        // A failure that this open has cured is no longer worth reporting.
        if (made) last_error.reset();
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
      maintenance.wait_until(lock, next_reap, [&] { return stopping || can_open(); });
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

std::chrono::milliseconds DbPool::wait() const {
  return shared_->options.connection_timeout;
}

PoolResult<DbConnection> DbPool::get() {
  auto& s = *shared_;
  const auto deadline = Clock::now() + s.options.connection_timeout;
  std::unique_lock lock(s.mutex);
  for (;;) {
    while (s.can_lend()) {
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
    if (s.returned.wait_until(lock, deadline) == std::cv_status::timeout && !s.can_lend()) {
      std::string text = kTimedOut;
      if (s.last_error) {
        text += ": " + *s.last_error;
        s.last_error.reset();
      }
      return PoolError{std::move(text)};
    }
  }
}

PoolResult<PoolPause> DbPool::pause_lending() {
  auto& s = *shared_;
  const auto deadline = Clock::now() + s.options.connection_timeout;
  std::unique_lock lock(s.mutex);
  // One pause at a time; then wait for every loan and every open under way.
  if (!s.settled.wait_until(lock, deadline, [&] { return !s.paused; })) {
    return PoolError{kTimedOut};
  }
  s.paused = true;
  if (!s.settled.wait_until(lock, deadline, [&] { return s.quiet(); })) {
    lock.unlock();
    s.end_pause(nullptr, Clock::now());
    return PoolError{kTimedOut};
  }
  while (!s.idle.empty()) {
    IdleConnection candidate = std::move(s.idle.back());
    s.idle.pop_back();
    if (candidate.conn->exec(""))
      return PoolPause(shared_, std::move(candidate.conn), candidate.born);
    pool_log()->error("{}", candidate.conn->last_error().text);
    --s.open_count;
  }
  // Nothing idle (all retired): open the held connection here, still paused.
  lock.unlock();
  auto made = open_connection(s.options.path);
  if (!made) {
    s.end_pause(nullptr, Clock::now());
    return PoolError{std::string(kTimedOut) + ": " + made.error().text};
  }
  lock.lock();
  ++s.open_count;
  return PoolPause(shared_, std::make_unique<Connection>(std::move(*made)), Clock::now());
}

PoolPause::PoolPause(std::shared_ptr<DbConnection::Shared> pool, std::unique_ptr<Connection> conn,
                     std::chrono::steady_clock::time_point born)
    : pool_(std::move(pool)), conn_(std::move(conn)), born_(born) {}

PoolPause::PoolPause(PoolPause&& other) noexcept = default;

PoolPause::~PoolPause() {
  if (pool_) pool_->end_pause(std::move(conn_), born_);
}

void PoolPause::retire_connections() {
  auto& s = *pool_;
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(s.mutex);
    for (auto& idle : s.idle) closing.push_back(std::move(idle.conn));
    s.open_count -= s.idle.size();
    s.idle.clear();
    if (conn_) {
      closing.push_back(std::move(conn_));
      --s.open_count;
    }
    ++s.generation;
  }
  // Closed here, before the caller touches the file: the last connection to
  // close removes the side files by name.
  closing.clear();
}

DbResult<void> PoolPause::reopen() {
  auto made = open_connection(pool_->options.path);
  if (!made) return made.error();
  std::lock_guard lock(pool_->mutex);
  ++pool_->open_count;
  conn_ = std::make_unique<Connection>(std::move(*made));
  born_ = Clock::now();
  return {};
}

DbPool::State DbPool::state() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->open_count, shared_->idle.size()};
}

}  // namespace db

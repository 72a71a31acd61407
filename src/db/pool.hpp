#pragma once
// DbPool: the service's pool of SQLite connections on one database file.
// Maintenance (opening the reserve, retiring old connections) runs on the
// pool's own threads; borrowing is a synchronous, bounded wait.

#include <chrono>
#include <memory>
#include <string>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace db {

struct PoolOptions {
  std::string path;  // database file
  std::size_t max_size = 8;
  std::size_t min_idle = 1;
  std::chrono::milliseconds connection_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  std::chrono::milliseconds reaper_period = std::chrono::seconds(30);
  std::size_t maintenance_threads = 3;
};

class DbPool;
class PoolPause;

// A connection lent by the pool; goes back when destroyed.
class DbConnection {
 public:
  DbConnection(DbConnection&&) noexcept;
  DbConnection& operator=(DbConnection&&) noexcept;
  ~DbConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  friend class DbPool;
  friend class PoolPause;
  struct Shared;
  DbConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn,
               std::chrono::steady_clock::time_point born, std::uint64_t generation);
  void give_back() noexcept;

  std::shared_ptr<Shared> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_;
  std::uint64_t generation_ = 0;
};

// Exclusive use of the pool, for moving it onto a new database file when
// the one it has open was removed under it (a reset then starts over on a
// new file). While it lives the pool lends nothing and opens nothing; it
// holds one connection. Destroying it resumes lending.
class PoolPause {
 public:
  PoolPause(PoolPause&&) noexcept;
  PoolPause& operator=(PoolPause&&) = delete;
  ~PoolPause();

  // The held connection; only while one is held (see below).
  Connection& connection() const { return *conn_; }

  // Closes every connection of the pool, the held one included, and starts
  // a new generation: no connection opened before is ever lent again. Once
  // this returns, no connection of the pool is open on the file any more.
  void retire_connections();

  // Opens a fresh connection on the database path (creating the file) and
  // holds it; when the pause ends it joins the pool.
  DbResult<void> reopen();

 private:
  friend class DbPool;
  PoolPause(std::shared_ptr<DbConnection::Shared> pool, std::unique_ptr<Connection> conn,
            std::chrono::steady_clock::time_point born);

  std::shared_ptr<DbConnection::Shared> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_;
};

class DbPool {
 public:
  // Starts the maintenance threads and waits (up to connection_timeout) for
  // the first connection.
  static PoolResult<std::unique_ptr<DbPool>> open(PoolOptions options);
  ~DbPool();
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  // Borrows a connection, waiting up to connection_timeout.
  PoolResult<DbConnection> get();
  // How long a borrower waits: connection_timeout.
  std::chrono::milliseconds wait() const;

  // Stops lending, waits (up to connection_timeout) until every connection
  // on loan has come back, and holds one connection. On time-out lending
  // resumes and nothing else has changed.
  PoolResult<PoolPause> pause_lending();

  // Counts for tests and diagnostics.
  struct State {
    std::size_t connections = 0;
    std::size_t idle = 0;
  };
  State state() const;

 private:
  explicit DbPool(std::shared_ptr<DbConnection::Shared> shared);
  std::shared_ptr<DbConnection::Shared> shared_;
};

}  // namespace db

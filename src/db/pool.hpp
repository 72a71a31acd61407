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
  struct Shared;
  DbConnection(std::shared_ptr<Shared> pool, std::unique_ptr<Connection> conn,
               std::chrono::steady_clock::time_point born, std::uint64_t generation);
  void give_back() noexcept;

  std::shared_ptr<Shared> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_;
  std::uint64_t generation_ = 0;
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

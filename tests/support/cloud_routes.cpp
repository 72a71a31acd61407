#include "support/cloud_routes.hpp"

#include <vector>

#include "db/settings.hpp"
#include "support/store_db.hpp"

namespace testing_support {

namespace {

// The pool's default size, read from a value-initialized PoolOptions at compile time.
constexpr std::size_t kPoolSize = db::PoolOptions{}.max_size;

}  // namespace

void CloudRoutesTest::restart(cloud::Timeouts timeouts, TestServerOptions options) {
  // The old client and server end before the new server starts, and the new client is built on the
  // new server's port.
  client_.reset();
  server_.reset();
  options.cloud = cloud::Link{cloud_->base_url(), {}, timeouts};
  server_ = std::make_unique<TestServer>(options);
  client_ = std::make_unique<HttpClient>(server_->port());
}

std::string CloudRoutesTest::stored_key() {
  auto conn = server_->state().pool->get();
  return query_text(**conn, "SELECT value FROM settings WHERE key = 'qelvo_api_key'");
}

void CloudRoutesTest::store_key(const std::string& key) {
  auto conn = server_->state().pool->get();
  db::set_qelvo_api_key(**conn, key).value();
}

void CloudRoutesTest::refuse_key_writes() {
  auto conn = server_->state().pool->get();
  (*conn)
      ->exec(
          "CREATE TRIGGER refuse_key BEFORE INSERT ON settings WHEN NEW.key = 'qelvo_api_key' "
          "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
      .value();
}

std::vector<db::DbConnection> CloudRoutesTest::hold_every_connection() {
  std::vector<db::DbConnection> held;
  while (held.size() < kPoolSize) {
    // A borrow that fails is simply retried, so this returns only once all kPoolSize connections
    // are held, however many pool waits that takes.
    if (auto conn = server_->state().pool->get()) held.push_back(std::move(*conn));
  }
  return held;
}

bool CloudRoutesTest::pool_all_free() {
  std::vector<db::DbConnection> held;
  for (std::size_t i = 0; i < kPoolSize; ++i) {
    auto conn = server_->state().pool->get();
    if (!conn) return false;
    // Each connection stays in held until return, so every borrow has to get a different one. All
    // go back when held is destroyed.
    held.push_back(std::move(*conn));
  }
  return true;
}

}  // namespace testing_support

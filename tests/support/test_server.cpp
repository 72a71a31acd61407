/*
 * Builds the data folder with its media folders, opens the connection pool and migrates the store,
 * then wraps the pool in the application state and builds the router over it. The server is bound
 * to a loopback address with port 0 and runs on its own thread. stop, also run by the destructor,
 * halts the server and joins that thread.
 */
#include "support/test_server.hpp"

#include <fstream>
#include <stdexcept>

#include "db/schema.hpp"
#include "support/patient_pool.hpp"

namespace testing_support {

TestServer::TestServer(TestServerOptions options) {
  const auto data = dir_ / "data";
  std::filesystem::create_directories(data / "screenshots");
  std::filesystem::create_directories(data / "images");
  db::PoolOptions pool_options;
  pool_options.path = (data / db::kDatabaseFileName).string();
  pool_options.connection_timeout = options.pool_wait;
  // A test's short pool wait is for its own requests: on a slow (sanitized,
  // loaded) machine the first connections may take longer than that to open.
  auto pool = open_pool_patiently(pool_options);
  if (!pool) throw std::runtime_error(pool.error().text);
  {
    auto conn = borrow_patiently(**pool);
    if (!conn || !db::run_migrations(**conn)) throw std::runtime_error("migrations failed");
  }
  state_ = std::make_shared<routes::AppState>(std::move(*pool), data.string(), options.cloud,
                                              options.batch_memory);
  state_->scan_feed_keepalive = options.scan_feed_keepalive;
  const routes::Folders folders{(data / "screenshots").string(), (data / "images").string(),
                                dir_.path().string()};
  server_ = std::make_unique<http::Server>(
      routes::build_router(state_, folders,
                           options.routes ? *options.routes : routes::api_router()),
      http::ServerOptions{.address = "127.0.0.1",
                          .port = 0,
                          .worker_threads = options.worker_threads,
                          .limits = options.limits,
                          .origin_policy = http::OriginPolicy(options.allowed_origins)});
  // Port 0 lets the system pick a free port, so port() holds the real number only after a
  // successful bind.
  if (auto error = server_->bind(); !error.empty()) throw std::runtime_error(error);
  port_ = server_->port();
  // Passes the state's shutdown a callback that stops this server.
  state_->shutdown->wait([server = server_.get()] { server->stop(); });
  thread_ = std::thread([server = server_.get()] { server->run(); });
}

TestServer::~TestServer() {
  stop();
}

void TestServer::stop() {
  // A thread that was already joined is not joinable, so a second stop or the destructor after an
  // explicit stop returns here.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // A bare file name has no parent path, so no folder is created for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace testing_support

#pragma once
// The service assembled as the program assembles it, served in-process on a
// free loopback port, with its data folder in a fresh temporary folder:
//   <tmp>/          base folder (tests put dashboard.html etc. here)
//   <tmp>/data/     data folder with the database and the media folders

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "cloud/client.hpp"
#include "http/server.hpp"
#include "routes/app_state.hpp"
#include "routes/router.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

struct TestServerOptions {
  std::chrono::milliseconds pool_wait = std::chrono::seconds(30);
  std::size_t worker_threads = 4;
  std::chrono::milliseconds scan_feed_keepalive = std::chrono::seconds(30);
  http::ServerLimits limits = {};
  // Parsed ingest batches held at once (routes/batch_memory.hpp).
  std::uint64_t batch_memory = routes::kBatchMemoryLimit;
  // The API routes; null for the service's own table.
  const std::vector<routes::ApiRoute>* routes = nullptr;
  // Where the cloud routes go. By default nowhere: every cloud request fails
  // as a builder error before anything is sent.
  cloud::Link cloud = {};
  // Origins the user lists besides the loopback pages and extensions.
  std::vector<std::string> allowed_origins = {};
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();

  std::uint16_t port() const { return port_; }
  routes::AppState& state() { return *state_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / "data"; }

  // Stops the server and waits until it has drained.
  void stop();

 private:
  TempDir dir_;
  std::shared_ptr<routes::AppState> state_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace testing_support

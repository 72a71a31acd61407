// morvi-core: start-up, serving, and shutdown on POST /api/shutdown.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "cloud/client.hpp"
#include "db/pending_archive.hpp"
#include "db/schema.hpp"
#include "http/server.hpp"
#include "main/allocator.hpp"
#include "main/startup.hpp"
#include "routes/router.hpp"

namespace {

constexpr const char* kListenAddress = "127.0.0.1";
constexpr std::uint16_t kListenPort = 8900;
constexpr int kStartupFailure = 101;

// Reports a start-up failure on stderr and ends with status 101 through _Exit, which runs neither
// destructors nor atexit handlers.
[[noreturn]] void fail(std::string_view what, std::string_view why) {
  std::fputs(fmt::format("{}: {}\n", what, why).c_str(), stderr);
  std::fflush(stdout);
  std::_Exit(kStartupFailure);
}

int run() {
  // Logging is installed first so that the warnings and messages below go through it.
  logging::install();

  const std::string data_dir = startup::env_text("MORVI_DATA_DIR").value_or("data");
  auto pool = db::init_pool(data_dir);
  if (!pool) fail("Failed to initialize database", pool.error());
  {
    auto conn = (*pool)->get();
    if (!conn) fail("pool connection", conn.error().text);
    // Migrations run before anything else uses the database, and a failure stops start-up.
    if (auto migrated = db::run_migrations(**conn); !migrated) {
      fail("Migrations failed", migrated.error().text);
    }
    // A reset killed after its commit leaves its copy to be named, and one
    // killed before it a partial copy to remove. Neither keeps the service
    // from starting: the next reset or start tries again.
    if (auto finished = db::finish_pending_archives(**conn, data_dir); !finished) {
      spdlog::warn("Archive left unfinished by a reset: {}", finished.error());
    }
  }

  auto state =
      std::make_shared<routes::AppState>(std::move(*pool), data_dir, cloud::builtin_link());

  const std::string base_dir =
      startup::resolve_base_dir(startup::env_text("MORVI_BASE_DIR"), data_dir);
  const std::filesystem::path data(data_dir);
  const routes::Folders folders{(data / "screenshots").string(), (data / "images").string(),
                                base_dir};
  for (const auto& media : {folders.screenshots_dir, folders.images_dir}) {
    std::error_code ignored;
    // A media folder that cannot be created does not stop start-up.
    std::filesystem::create_directories(media, ignored);
  }

  http::raise_open_file_limit();
  auto shutdown = state->shutdown;
  http::OriginPolicy origins(
      http::parse_origin_list(startup::env_text("MORVI_ALLOWED_ORIGINS").value_or("")));
  http::Server server(
      routes::build_router(state, folders),
      http::ServerOptions{
          .address = kListenAddress, .port = kListenPort, .origin_policy = std::move(origins)});
  spdlog::info("Morvi Core listening on {}:{}", kListenAddress, kListenPort);
  // Binding happens before serving, so a port that is taken ends the process with status 101
  // instead of failing later.
  if (auto error = server.bind(); !error.empty()) {
    fail(fmt::format("Failed to bind {}:{}", kListenAddress, kListenPort), error);
  }
  // The callback is handed to the shutdown handle before server.run() is entered, so a shutdown
  // request can stop the serving loop.
  shutdown->wait([&server] {
    spdlog::info("Shutdown signal received, stopping server...");
    server.stop();
  });
  server.run();
  return 0;
}

}  // namespace

int main() {
  // Capping the malloc arenas comes before run() so that it precedes every thread the program
  // starts.
  startup::cap_malloc_arenas();
  try {
    return run();
  } catch (const std::exception& e) {
    fail("Failed to start the runtime", e.what());
  }
}

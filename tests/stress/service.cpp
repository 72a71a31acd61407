/*
 * Runs the service binary as a child process for one stretch of a stress run. The constructor
 * launches it and blocks until its port accepts connections; stop asks it over HTTP to shut down
 * and requires a zero exit; kill ends it by signal.
 */
#include "stress/service.hpp"

#include <stdexcept>
#include <string>

#include "support/http_client.hpp"

namespace stress {

using namespace std::chrono_literals;

Service::Service(const std::filesystem::path& data_dir, const std::filesystem::path& log_dir) {
  // The log folder has to exist before the child writes its output there. create_directories
  // leaves an existing folder alone.
  std::filesystem::create_directories(log_dir);
  process_ = std::make_unique<testing_support::Process>(
      MORVI_CORE_BINARY, data_dir.parent_path(),
      std::map<std::string, std::string>{{"MORVI_DATA_DIR", data_dir.string()}, {"NO_COLOR", "1"}},
      log_dir);
  // The message carries process_->err(), so a stalled start shows what the child reported.
  if (!testing_support::wait_for_port(kPort, 20s)) {
    throw std::runtime_error("morvi-core did not start listening within 20 s: " + process_->err());
  }
}

void Service::stop() {
  testing_support::HttpClient(kPort).post_json("/api/shutdown", "");
  const auto status = process_->wait(30s);
  // An empty status (no exit within 30 s) also compares unequal to 0. So both a time-out and a
  // nonzero exit throw, and the message tells them apart.
  if (status != 0) {
    throw std::runtime_error(status
                                 ? "morvi-core ended with status " + std::to_string(*status)
                                 : std::string("morvi-core did not end within 30 s of shutdown"));
  }
}

void Service::kill() {
  process_->kill();
  // Waits so the killed process is reaped; the status it returns is not needed.
  process_->wait(30s);
}

}  // namespace stress

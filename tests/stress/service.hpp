#pragma once
// The real morvi-core program, started on a data folder for one stretch of a
// run: it listens on 127.0.0.1:8900 and is stopped cleanly or killed.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "support/process.hpp"

namespace stress {

inline constexpr std::uint16_t kPort = 8900;

class Service {
 public:
  // Starts the program with `data_dir` as its data folder and its parent as
  // the working folder, its output in `log_dir`, and waits until it accepts
  // connections. Throws when it does not within 20 s.
  Service(const std::filesystem::path& data_dir, const std::filesystem::path& log_dir);

  int pid() const { return process_->pid(); }

  // POST /api/shutdown, then waits for the exit. Throws unless the program
  // ends with status 0 within 30 s.
  void stop();
  // SIGKILL, and waits until the process is gone.
  void kill();

 private:
  std::unique_ptr<testing_support::Process> process_;
};

}  // namespace stress

#pragma once
// Runs a program as a child process with its own environment and working
// folder, its standard output and error captured to files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

class Process {
 public:
  // `env` replaces the environment; PATH, HOME and the sanitizers' options
  // are carried over. `open_files`, when given, is the program's limit of
  // open descriptors (soft and hard), which it cannot raise.
  Process(const std::string& program, const std::filesystem::path& cwd,
          const std::map<std::string, std::string>& env, const std::filesystem::path& log_dir,
          std::optional<std::uint64_t> open_files = std::nullopt);
  ~Process();

  // The exit status, or nullopt if it has not ended within the wait.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void kill();
  int pid() const { return pid_; }

  std::string out() const;
  std::string err() const;

  // Waits until standard output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Polls until a TCP connection to 127.0.0.1:port succeeds.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace testing_support

#pragma once
// Collects what is logged under one target while it lives, beside the
// target's usual output. Attach it before the logging starts and let it go
// after the logging has ended (declare it before the server of a fixture).

#include <memory>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace spdlog {
class logger;
}

namespace testing_support {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
};

class LogCapture {
 public:
  explicit LogCapture(const std::string& target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // The messages logged at `level`, in order.
  std::vector<std::string> at(spdlog::level::level_enum level) const;

 private:
  class Sink;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace testing_support

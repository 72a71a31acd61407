/*
 * Attaches a recording sink to the logger of one target for as long as the object lives, and
 * detaches it in the destructor. Each record's level and message text are stored under base_sink's
 * mutex, which lines() also takes. As a result, reads from a test thread are serialized with
 * logging from other threads.
 */
#include "support/log_capture.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "base/logging.hpp"

namespace testing_support {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Only the unformatted payload is kept, so the texts compare exactly with the logged message.
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

LogCapture::LogCapture(const std::string& target)
    : logger_(logging::target(target)), sink_(std::make_shared<Sink>()) {
  logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  // Removes this sink by pointer equality and leaves the logger's other sinks in their order.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<LogLine> LogCapture::lines() const {
  return sink_->lines();
}

std::vector<std::string> LogCapture::at(spdlog::level::level_enum level) const {
  std::vector<std::string> texts;
  // Filters a copied snapshot, so records logged meanwhile are not seen.
  for (const auto& line : lines()) {
    if (line.level == level) texts.push_back(line.text);
  }
  return texts;
}

}  // namespace testing_support

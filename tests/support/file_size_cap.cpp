#include "support/file_size_cap.hpp"

#include <csignal>
#include <stdexcept>

namespace testing_support {

FileSizeCap::FileSizeCap(std::size_t bytes) {
  // Past the cap the kernel sends SIGXFSZ, which would end the process;
  // ignored, the write fails with EFBIG instead.
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) throw std::runtime_error("getrlimit");
  rlimit capped = previous_;
  capped.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &capped) != 0) throw std::runtime_error("setrlimit");
}

FileSizeCap::~FileSizeCap() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previous_handler_);
}

}  // namespace testing_support

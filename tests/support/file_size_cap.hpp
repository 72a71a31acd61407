#pragma once
// While an object of this class lives, no file of the process can grow past
// `bytes` (RLIMIT_FSIZE): a write beyond it fails, as on a full disk, and the
// engine reports "disk I/O error". Writes within the cap go on as usual.

#include <sys/resource.h>

#include <cstddef>

namespace testing_support {

class FileSizeCap {
 public:
  explicit FileSizeCap(std::size_t bytes);
  ~FileSizeCap();
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace testing_support

/*
 * Keeps one process-wide count of answer bytes above each hold's floor: grow_to reserves room
 * lock-free and refuses to pass a ceiling, while count and shrink_to adjust the total
 * unconditionally.
 */
#include "http/answer_memory.hpp"

namespace http {

AnswerMemory& AnswerMemory::process() {
  static AnswerMemory memory;
  return memory;
}

bool AnswerMemory::take(std::uint64_t bytes, std::uint64_t ceiling) {
  std::uint64_t used = used_.load();
  do {
    if (used + bytes > ceiling) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

bool AnswerHold::grow_to(std::uint64_t size, double share) {
  if (size <= size_) return true;
  // From 60 KiB to 100 KiB, more is 36 KiB: the first 64 KiB are free.
  const std::uint64_t more = counted(size) - counted(size_);
  const auto ceiling = static_cast<std::uint64_t>(static_cast<double>(memory_.limit()) * share);
  if (more > 0 && !memory_.take(more, ceiling)) return false;
  size_ = size;
  return true;
}

void AnswerHold::count(std::uint64_t size) {
  if (size <= size_) return;
  memory_.used_ += counted(size) - counted(size_);
  size_ = size;
}

void AnswerHold::shrink_to(std::uint64_t size) {
  if (size >= size_) return;
  memory_.used_ -= counted(size_) - counted(size);
  size_ = size;
}

}  // namespace http

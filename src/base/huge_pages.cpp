#include "base/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace base {

namespace {

constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

}  // namespace

void reserve_large(std::string& buffer, std::size_t capacity) {
  buffer.reserve(capacity);
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + buffer.capacity()) & ~(kHugePage - 1);
  if (end <= first) return;
  // A refusal (no huge pages on this system) leaves ordinary pages.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): madvise takes the aligned address.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace base

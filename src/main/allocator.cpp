#include "main/allocator.hpp"

#include <malloc.h>

#include <cstdlib>

namespace startup {

namespace {
// Measured with the stress program's memory run: see README, Memory.
constexpr int kArenas = 2;
}  // namespace

void cap_malloc_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  ::mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace startup

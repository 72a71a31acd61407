// Debian's oneTBB is built without ThreadSanitizer: the sanitizer sees the
// task objects its headers build and hand between worker threads, but not the
// synchronisation inside the library, and reports races that are not there.
// Under ThreadSanitizer the tests therefore let oneTBB run its tasks on the
// calling thread alone, so the suites that score still run there, checking
// everything around the parallel pass.
#if defined(__SANITIZE_THREAD__)
#include <tbb/global_control.h>

namespace {
const tbb::global_control serial_tbb{tbb::global_control::max_allowed_parallelism, 1};
}  // namespace
#endif

#pragma once
// How the program's allocator is set up, first thing at start.

namespace startup {

// glibc gives a thread that meets another in malloc an arena of its own, up
// to eight per processor, and each arena keeps much of what was freed in it.
// With the server's worker threads and its 64 blocking threads that is a
// few hundred MB to GBs resident for nothing (see README, Memory). Caps the
// arenas, unless MALLOC_ARENA_MAX is set: glibc has then applied the user's
// number already. Call before any thread starts.
void cap_malloc_arenas();

}  // namespace startup

// ThreadSanitizer suppressions, compiled into every program of the
// ThreadSanitizer build (scripts/tsan.sh) rather than read from a file, so that
// a test that runs again as another user (one who may not read the checkout)
// and the programs the tests start need nothing beside their own binary.
//
// Debian's oneTBB is built without the sanitizer. Even with its parallelism
// capped at one thread (serial_tbb_under_tsan.cpp) it starts helper threads
// whose memory hand-offs, all inside the library, the sanitizer cannot see;
// this ignores only accesses the library makes itself.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so.12\n";
}
#endif

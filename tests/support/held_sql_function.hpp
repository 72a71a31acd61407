#pragma once
// While an object of this class lives, every connection opened in this
// process gets the SQL function hold_here(): its first call, on whichever
// connection, blocks until release() and returns 1; later calls return 0 at
// once. A trigger that calls it stops a statement of the code under test at
// a known point for as long as the test needs, without any timing.

#include <condition_variable>
#include <mutex>

namespace testing_support {

class HeldSqlFunction {
 public:
  HeldSqlFunction();
  // Releases a held call, then stops adding the function to new connections.
  ~HeldSqlFunction();
  HeldSqlFunction(const HeldSqlFunction&) = delete;
  HeldSqlFunction& operator=(const HeldSqlFunction&) = delete;

  // Waits until the first call is held; false if none came within `seconds`.
  bool wait_until_held(int seconds);
  void release();

  // The function's body; called by the engine.
  int call();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool called_ = false;
  bool released_ = false;
};

}  // namespace testing_support

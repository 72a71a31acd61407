#pragma once
// An empty store for benchmarks: the service's schema in a database file in
// a fresh temporary folder, on one connection with the settings of the
// service's pooled connections. The pool itself stays out: its background
// work would compete with the timing.

#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace bench_support {

class ScratchStore {
 public:
  ScratchStore();

  db::Connection& conn() { return conn_; }

  // Removes every ad.
  void clear();

 private:
  testing_support::TempDir dir_;
  db::Connection conn_;
};

}  // namespace bench_support

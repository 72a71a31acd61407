#include "support/scratch_store.hpp"

#include "db/schema.hpp"

namespace bench_support {

ScratchStore::ScratchStore()
    : conn_(db::Connection::open((dir_ / db::kDatabaseFileName).string()).value()) {
  // Set before the migrations, so the schema is created under WAL with foreign keys on.
  conn_
      .exec(
          "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=15000; PRAGMA foreign_keys=ON; "
          "PRAGMA cache_size=-8000; PRAGMA synchronous=NORMAL;")
      .value();
  db::run_migrations(conn_).value();
}

void ScratchStore::clear() {
  conn_.exec("DELETE FROM ads").value();
}

}  // namespace bench_support

#pragma once
// The floor of an ingest: the upsert's three statements prepared once and run
// per ad in one transaction (lookup, then UPDATE or INSERT), with the values
// already in memory and nothing else. No counting, no checks beyond the
// engine's results, which throw when they fail.

#include <vector>

#include "db/sqlite.hpp"
#include "models/ingest.hpp"

namespace bench_support {

class BareUpsert {
 public:
  explicit BareUpsert(db::Connection& conn);

  void run(const std::vector<models::IngestAd>& ads);

 private:
  void update(const models::IngestAd& ad, std::int64_t times_seen);
  void insert(const models::IngestAd& ad);

  db::Connection& conn_;
  db::Statement find_;
  db::Statement update_;
  db::Statement insert_;
};

}  // namespace bench_support

/*
 * Defines the query-string tables: each record's fields paired with their parameter names, built
 * once on first call as function-local statics and returned by reference.
 */
#include "routes/query_records.hpp"

namespace models {

const http::QueryRecord& query_record(http::QueryRecordTag<NewAdsQuery>) {
  static const http::QueryRecord record({http::query_field<&NewAdsQuery::hours>("hours")});
  return record;
}

const http::QueryRecord& query_record(http::QueryRecordTag<AdDetailQuery>) {
  static const http::QueryRecord record({http::query_field<&AdDetailQuery::id>("id")});
  return record;
}

}  // namespace models

namespace routes {

const http::QueryRecord& query_record(http::QueryRecordTag<AdsQuery>) {
  // Each entry ties one parameter name to one AdsQuery member: sort, label, limit and offset.
  static const http::QueryRecord record({
      http::query_field<&AdsQuery::sort>("sort"),
      http::query_field<&AdsQuery::label>("label"),
      http::query_field<&AdsQuery::limit>("limit"),
      http::query_field<&AdsQuery::offset>("offset"),
  });
  return record;
}

}  // namespace routes

#pragma once
// The query-string tables of the routes' query records. Each table is found
// by argument-dependent lookup in its record's namespace; the records of
// models get theirs here, since models sits below the HTTP layer.

#include "http/query_record.hpp"
#include "models/ad_queries.hpp"
#include "routes/handlers.hpp"

namespace models {
const http::QueryRecord& query_record(http::QueryRecordTag<NewAdsQuery>);
const http::QueryRecord& query_record(http::QueryRecordTag<AdDetailQuery>);
}  // namespace models

namespace routes {
const http::QueryRecord& query_record(http::QueryRecordTag<AdsQuery>);
}  // namespace routes

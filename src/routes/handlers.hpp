#pragma once
// The API's route handlers. Each turns its input into store or scorer calls
// and a JSON answer; none knows about sockets or threads (the route table
// says where each runs).

#include <cstdint>
#include <optional>
#include <string>

#include "http/compression.hpp"
#include "routes/app_error.hpp"
#include "routes/app_state.hpp"

namespace db {
class Connection;
}
namespace json {
struct AnyValue;
}
namespace models {
struct IngestBatch;
struct NewAdsQuery;
struct AdDetailQuery;
struct ScanSettingsRequest;
struct NetworksRequest;
struct MediaBuyerModeRequest;
struct MetaKeywordsRequest;
struct QelvoKeyRequest;
struct DeployToQelvoRequest;
}  // namespace models

namespace routes {

// The query of GET /api/ads; absent fields take the route's defaults.
struct AdsQuery {
  std::optional<std::string> sort;
  std::optional<std::string> label;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
};

// The ad lists and the export learn how the client takes the answer.
Answer get_ads(AppState& state, db::Connection& conn, const AdsQuery& query, http::Coding coding);
Answer get_stats(AppState& state, db::Connection& conn);
Answer health(AppState& state);
Answer get_new_ads(AppState& state, db::Connection& conn, const models::NewAdsQuery& query,
                   http::Coding coding);
Answer get_scan_log(AppState& state, db::Connection& conn);
// Checks the id before it borrows a connection.
Answer get_ad_detail(AppState& state, const models::AdDetailQuery& query);
Answer export_csv(AppState& state, db::Connection& conn, http::Coding coding);
Answer scan_trigger(AppState& state);
Answer scan_stop(AppState& state);
Answer scan_feed(AppState& state);
Answer shutdown(AppState& state);
Answer get_networks(AppState& state, db::Connection& conn);
Answer post_networks(AppState& state, db::Connection& conn, const models::NetworksRequest& request);
Answer get_scan_settings(AppState& state, db::Connection& conn);
Answer post_scan_settings(AppState& state, db::Connection& conn,
                          const models::ScanSettingsRequest& request);
// The cloud key as a masked preview; POST checks a new key with the cloud and
// stores it unless the cloud refuses it.
Answer get_qelvo_settings(AppState& state, db::Connection& conn);
Answer post_qelvo_settings(AppState& state, const models::QelvoKeyRequest& request);
Answer get_scoring_weights(AppState& state, db::Connection& conn);
// The body may be any JSON value.
Answer post_scoring_weights(AppState& state, db::Connection& conn, const json::AnyValue& body);
Answer get_media_buyer_mode(AppState& state, db::Connection& conn);
Answer post_media_buyer_mode(AppState& state, db::Connection& conn,
                             const models::MediaBuyerModeRequest& request);
Answer get_meta_keywords(AppState& state, db::Connection& conn);
Answer post_meta_keywords(AppState& state, db::Connection& conn,
                          const models::MetaKeywordsRequest& request);
Answer ingest_batch(AppState& state, db::Connection& conn, const models::IngestBatch& batch);
Answer score_all(AppState& state);
Answer update_ranks(AppState& state, db::Connection& conn);
Answer archive_reset(AppState& state);
// Sends one ad to the cloud's chat as a deploy order.
Answer deploy_to_qelvo(AppState& state, const models::DeployToQelvoRequest& request);
// Starts a push of the best ads to the cloud in the background.
Answer push_to_qelvo(AppState& state, db::Connection& conn);

}  // namespace routes

// GET and POST /api/settings/networks, /api/settings/media-buyer-mode and
// /api/settings/meta-keywords. A POST writes through the settings store and
// answers what the store then reads back, so values the store drops are
// missing from the answer too.

#include "db/settings.hpp"
#include "json/writer.hpp"
#include "models/settings_changes.hpp"
#include "routes/handlers.hpp"

namespace routes {

namespace {

http::Response answer(std::string body) {
  return http::Response::json(200, std::move(body));
}

}  // namespace

Answer get_networks(AppState&, db::Connection& conn) {
  const models::NetworksResponse networks{
      db::get_enabled_networks(conn),
      {models::KNOWN_NETWORKS.begin(), models::KNOWN_NETWORKS.end()},
  };
  std::string body;
  json::Writer out(body);
  models::serialize(networks, out);
  return answer(std::move(body));
}

Answer post_networks(AppState&, db::Connection& conn, const models::NetworksRequest& request) {
  if (auto stored = db::set_enabled_networks(conn, request.enabled); !stored) {
    return AppError::Db(stored.error());
  }
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("enabled", db::get_enabled_networks(conn))
      .member("ok", true)
      .end_object();
  return answer(std::move(body));
}

Answer get_media_buyer_mode(AppState&, db::Connection& conn) {
  std::string body;
  json::Writer(body).begin_object().member("enabled", db::get_media_buyer_mode(conn)).end_object();
  return answer(std::move(body));
}

Answer post_media_buyer_mode(AppState&, db::Connection& conn,
                             const models::MediaBuyerModeRequest& request) {
  if (auto stored = db::set_media_buyer_mode(conn, request.enabled.value_or(false)); !stored) {
    return AppError::Db(stored.error());
  }
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("enabled", db::get_media_buyer_mode(conn))
      .member("ok", true)
      .end_object();
  return answer(std::move(body));
}

Answer get_meta_keywords(AppState&, db::Connection& conn) {
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("keywords", db::get_meta_extra_keywords(conn))
      .member("useDefaults", db::get_meta_use_defaults(conn))
      .end_object();
  return answer(std::move(body));
}

// The keywords are always replaced (a body without usable keywords clears
// them); the flag only when given. Each write is its own statement, so a
// failing flag write leaves the new keywords stored.
Answer post_meta_keywords(AppState&, db::Connection& conn,
                          const models::MetaKeywordsRequest& request) {
  const auto keywords = models::requested_keywords(request.keywords);
  if (auto stored = db::set_meta_extra_keywords(conn, keywords); !stored) {
    return AppError::Db(stored.error());
  }
  if (request.use_defaults) {
    if (auto stored = db::set_meta_use_defaults(conn, *request.use_defaults); !stored) {
      return AppError::Db(stored.error());
    }
  }
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("keywords", db::get_meta_extra_keywords(conn))
      .member("ok", true)
      .member("useDefaults", db::get_meta_use_defaults(conn))
      .end_object();
  return answer(std::move(body));
}

}  // namespace routes

// GET and POST /api/settings/qelvo: the cloud key, shown only as a masked
// preview, checked once against the cloud before it is stored. The key never
// goes into a log line or an answer.
//
// The POST holds a pooled connection only around its store calls, never
// while the cloud answers, so slow key checks cannot starve the store routes.

#include "base/logging.hpp"
#include "base/unicode_trim.hpp"
#include "base/utf8.hpp"
#include "cloud/client.hpp"
#include "cloud/status_text.hpp"
#include "db/settings.hpp"
#include "json/writer.hpp"
#include "models/cloud_messages.hpp"
#include "routes/handlers.hpp"

namespace routes {

namespace {

constexpr std::size_t kPreviewBytes = 12;
constexpr std::string_view kMask = "****";
constexpr std::string_view kInvalidKey = "Invalid API key. Get your key at Qelvo Cloud.";

// The key's first 12 bytes (fewer when a character would be split) and the
// mask; only the mask for a key of 12 bytes or fewer.
std::string masked(std::string_view key) {
  if (key.empty()) return {};
  if (key.size() <= kPreviewBytes) return std::string(kMask);
  return std::string(base::cut_utf8(key, kPreviewBytes)) + std::string(kMask);
}

// Stores the key and answers `body` with 200; a failed store answers instead.
Answer store_and_answer(AppState& state, std::string_view key, std::string body) {
  auto conn = state.borrow();
  if (!conn) return conn.error();
  if (auto stored = db::set_qelvo_api_key(**conn, key); !stored)
    return AppError::Db(stored.error());
  return http::Response::json(200, std::move(body));
}

std::string stored_answer(bool validated) {
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("connected", true)
      .member("ok", true)
      .member("validated", validated)
      .end_object();
  return body;
}

}  // namespace

Answer get_qelvo_settings(AppState&, db::Connection& conn) {
  const std::string key = db::get_qelvo_api_key(conn).value_or("");
  std::string body;
  json::Writer(body)
      .begin_object()
      .member("connected", !key.empty())
      .member("key_preview", masked(key))
      .end_object();
  return http::Response::json(200, std::move(body));
}

Answer post_qelvo_settings(AppState& state, const models::QelvoKeyRequest& request) {
  const std::string key(base::trim_unicode_whitespace(request.api_key.value_or("")));
  if (key.empty()) {
    std::string body;
    json::Writer(body).begin_object().member("connected", false).member("ok", true).end_object();
    return store_and_answer(state, key, std::move(body));
  }
  if (auto conn = state.borrow(); !conn) {
    // A service that cannot store the key does not send it out either.
    return conn.error();
  }

  cloud::CloudClient client(state.cloud);
  const cloud::Outcome checked = client.check_key(key);
  const auto log = logging::target("morvi_core::routes");
  if (!checked) {
    log->warn("Qelvo key validation failed ({}), saving key anyway", checked.error().description);
    return store_and_answer(state, key, stored_answer(false));
  }
  if (checked->is_success()) return store_and_answer(state, key, stored_answer(true));
  if (checked->status == 401) {
    std::string body;
    json::Writer(body)
        .begin_object()
        .member("connected", false)
        .member("error", kInvalidKey)
        .end_object();
    return http::Response::json(401, std::move(body));
  }
  log->warn("Qelvo key validation HTTP error ({}), saving key anyway",
            cloud::status_text(checked->status));
  return store_and_answer(state, key, stored_answer(false));
}

}  // namespace routes

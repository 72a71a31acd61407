// POST /api/deploy-to-qelvo: hands one winning ad to the cloud's chat as a
// deploy order and answers with the model's reply. Stores nothing, logs
// nothing; the connection is held only to read the key, never while the
// cloud answers.

#include "cloud/client.hpp"
#include "cloud/deploy_chat.hpp"
#include "db/settings.hpp"
#include "json/writer.hpp"
#include "models/cloud_messages.hpp"
#include "routes/handlers.hpp"

namespace routes {

namespace {

constexpr std::string_view kNoKey = "No Qelvo API key configured. Go to Settings -> Qelvo Cloud.";

http::Response failure(unsigned status, std::string_view error) {
  std::string body;
  json::Writer(body).begin_object().member("error", error).member("success", false).end_object();
  return http::Response::json(status, std::move(body));
}

}  // namespace

Answer deploy_to_qelvo(AppState& state, const models::DeployToQelvoRequest& request) {
  std::optional<std::string> key;
  {
    auto conn = state.borrow();
    if (!conn) return conn.error();
    key = db::get_qelvo_api_key(**conn);
  }
  if (!key) return failure(400, kNoKey);

  const std::string body = cloud::chat_body(cloud::deploy_prompt(request));
  cloud::CloudClient client(state.cloud);
  const cloud::Outcome sent = client.deploy(*key, body);
  if (!sent) return failure(502, "Failed to reach Qelvo: " + sent.error().description);
  if (!sent->is_success()) {
    return failure(502, "Qelvo API error (" + std::to_string(sent->status) +
                            "): " + cloud::error_body_text(sent->body));
  }
  const cloud::ChatReply chat = cloud::read_chat_reply(sent->body);
  std::string answer;
  json::Writer(answer)
      .begin_object()
      .member("model", chat.model)
      .member("reply", chat.reply)
      .member("success", true)
      .end_object();
  return http::Response::json(200, std::move(answer));
}

}  // namespace routes

/*
 * Builds the JSON answers shared by handlers: an error object, and ad lists written as a JSON
 * array through ListBody.
 */
#include "routes/json_answers.hpp"

#include <string>

#include "json/writer.hpp"
#include "models/ad_json_size.hpp"
#include "routes/list_body.hpp"

namespace routes {

namespace {

void append_ad_json(std::string& out, const models::Ad& ad) {
  // Reserves the ad's size bound up front, so writing the ad does not regrow the string.
  out.reserve(out.size() + models::json_size_bound(ad));
  json::Writer writer(out);
  models::serialize(ad, writer);
}

}  // namespace

http::Response error_answer(unsigned status, std::string_view text) {
  std::string body;
  json::Writer(body).begin_object().member("error", text).end_object();
  return http::Response::json(status, std::move(body));
}

Answer ad_list_answer(AppState& state, http::Coding coding, const AdListRead& read) {
  ListBody body({"[", ",", "]", append_ad_json}, *state.pool, state.store_generation, coding);
  auto done = read([&](const models::Ad& ad) { body.add(ad); });
  // A read error discards whatever was added and answers as a store error.
  if (!done) return AppError::Db(done.error());
  return list_response(std::move(body).finish(), "application/json");
}

}  // namespace routes

#include "routes/json_answers.hpp"

#include <string>

#include "base/huge_pages.hpp"
#include "json/writer.hpp"
#include "models/ad_json_size.hpp"

namespace routes {

http::Response error_answer(unsigned status, std::string_view text) {
  std::string body;
  json::Writer(body).begin_object().member("error", text).end_object();
  return http::Response::json(status, std::move(body));
}

http::Response ad_list_answer(const std::vector<models::Ad>& ads) {
  std::size_t size = 2 + ads.size();  // brackets and commas
  for (const auto& ad : ads) size += models::json_size_bound(ad);
  std::string body;
  base::reserve_large(body, size);
  json::Writer writer(body);
  writer.begin_array();
  for (const auto& ad : ads) models::serialize(ad, writer);
  writer.end_array();
  return http::Response::json(200, std::move(body));
}

}  // namespace routes

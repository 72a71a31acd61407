#include "http/cors.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace http {

namespace {

constexpr std::array<std::string_view, 3> kExtensionSchemes = {
    "chrome-extension://", "moz-extension://", "safari-web-extension://"};

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// http://127.0.0.1 or http://localhost, with or without a port: the
// service's own dashboard and the user's own local tools.
bool loopback_page(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!starts_with_ci(origin, kScheme)) return false;
  auto host = origin.substr(kScheme.size());
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !all_digits(port)) return false;
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || iequals(host, "localhost");
}

bool browser_extension(std::string_view origin) {
  return std::any_of(kExtensionSchemes.begin(), kExtensionSchemes.end(), [&](auto scheme) {
    if (!starts_with_ci(origin, scheme)) return false;
    const auto id = origin.substr(scheme.size());
    return !id.empty() && id.find('/') == std::string_view::npos;
  });
}

// The request's Origin, or nullopt without one. Browsers send at most one;
// a request with several is treated as coming from no allowed origin.
std::optional<std::string_view> origin_of(const Headers& request) {
  std::optional<std::string_view> origin;
  for (const auto& [name, value] : request.fields()) {
    if (!iequals(name, "Origin")) continue;
    if (origin) return std::string_view();
    origin = value;
  }
  return origin;
}

// Whether the browser says that the request comes from a page of the
// service's own origin. No page can set Sec-Fetch-Site; a request with it
// more than once is not taken at its word.
bool same_origin_fetch(const Headers& request) {
  bool same_origin = false;
  for (const auto& [name, value] : request.fields()) {
    if (!iequals(name, "Sec-Fetch-Site")) continue;
    if (same_origin) return false;
    same_origin = iequals(value, "same-origin");
    if (!same_origin) return false;
  }
  return same_origin;
}

}  // namespace

std::vector<std::string> parse_origin_list(std::string_view text) {
  std::vector<std::string> origins;
  while (!text.empty()) {
    const auto comma = text.find(',');
    auto entry = trim(text.substr(0, comma));
    if (entry.ends_with('/')) entry.remove_suffix(1);
    if (!entry.empty()) origins.emplace_back(entry);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return origins;
}

OriginPolicy::OriginPolicy(std::vector<std::string> listed) : listed_(std::move(listed)) {}

bool OriginPolicy::allows(std::string_view origin) const {
  return loopback_page(origin) || browser_extension(origin) ||
         std::any_of(listed_.begin(), listed_.end(),
                     [&](const std::string& listed) { return iequals(origin, listed); });
}

CorsDecision OriginPolicy::decide(const Headers& request, Origins path) const {
  if (path == Origins::Any) return {.allow_origin = "*"};
  const auto origin = origin_of(request);
  if (!origin) return {.allow_origin = "*", .vary = true};
  if (allows(*origin)) return {.allow_origin = std::string(*origin), .vary = true};
  // The service's own page, whatever its Origin says: under a no-referrer
  // policy browsers send "null" on POST. It needs no CORS header to read
  // the answer, so none is given.
  if (same_origin_fetch(request)) return {.allow_origin = {}, .vary = true};
  return {.refused = true, .allow_origin = {}, .vary = true};
}

Response origin_refusal() {
  return Response::text(403, "Origin not allowed");
}

void apply_cors(const CorsDecision& decision, Response& answer) {
  if (!answer.cross_origin) return;
  if (!decision.allow_origin.empty()) {
    answer.headers.set("Access-Control-Allow-Origin", decision.allow_origin);
  }
  if (decision.vary) answer.headers.add("Vary", "Origin");
}

Response cors_preflight() {
  Response r = Response::empty(200);
  r.headers.add("Access-Control-Allow-Methods", "GET,POST,OPTIONS");
  r.headers.add("Access-Control-Allow-Headers", "content-type");
  return r;
}

}  // namespace http

/*
 * Checks a request head and rewrites its target. refuse_head checks the framing (Transfer-Encoding
 * against Content-Length), then the host from the Host field and from any absolute-form target,
 * which must be loopback, then each Expect field. The first check that fails gives the refusal;
 * nullopt means every check passed. origin_form turns an absolute-form target into the path and
 * query that the rest of the server works on.
 */
#include "http/request_head.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace http {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // For example, "  a b\t" gives "a b", and a value made only of blanks gives empty.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The codings of every Transfer-Encoding field, in order.
std::vector<std::string_view> transfer_codings(const Headers& headers) {
  std::vector<std::string_view> codings;
  for (const auto& [name, value] : headers.fields()) {
    if (!iequals(name, "Transfer-Encoding")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Parameters of a coding do not change what it is.
      const auto coding = trim(rest.substr(0, std::min(comma, rest.find(';'))));
      if (!coding.empty()) codings.push_back(coding);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return codings;
}

// The host of an authority "host[:port]", or nullopt when it does not
// parse: user information, a port that is no number up to 65535, a bracket
// left open.
std::optional<std::string_view> authority_host(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  // For a bracketed literal, the port colon is searched for only after "]", so colons inside the
  // brackets are not mistaken for it. "[::1]:8080" gives host "[::1]" and port "8080".
  const auto port_from = authority.starts_with('[') ? authority.find(']') : 0;
  if (port_from == std::string_view::npos) return std::nullopt;
  if (const auto colon = authority.find(':', port_from); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  } else if (port_from != 0 && port_from + 1 != authority.size()) {
    return std::nullopt;
  }
  // At most five digits keeps stoul from overflowing. "host:" leaves an empty port, which passes
  // as no port and is never handed to stoul.
  if (port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // A port may be five digits and still be out of range, as "70000" is.
  if (!port.empty() && std::stoul(std::string(port)) > 65535) return std::nullopt;
  return host;
}

bool loopback_host(std::string_view host) {
  return host == "127.0.0.1" || iequals(host, "localhost");
}

// The authority of an absolute-form target ("http://authority/path");
// nullopt for any other form.
std::optional<std::string_view> target_authority(std::string_view target) {
  if (target.starts_with('/')) return std::nullopt;
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const auto start = scheme_end + 3;
  const auto end = target.find_first_of("/?#", start);
  return target.substr(start, end == std::string_view::npos ? end : end - start);
}

Response refusal(unsigned status, std::string text) {
  return Response::text(status, std::move(text));
}

}  // namespace

std::optional<Response> refuse_head(std::string_view target, const Headers& headers,
                                    unsigned version) {
  const auto codings = transfer_codings(headers);
  // A Transfer-Encoding field with only blank codings also enters here, and is refused below
  // because its list is empty.
  if (!codings.empty() || headers.contains("Transfer-Encoding")) {
    // A final chunked coding is what frames the body's length.
    if (codings.empty() || !iequals(codings.back(), "chunked")) {
      return refusal(400, "Transfer-Encoding must end with chunked");
    }
    // Both fields at once leave two possible body lengths, so the request is refused.
    if (headers.contains("Content-Length")) {
      return refusal(400, "Transfer-Encoding and Content-Length together");
    }
    const auto chunked = std::count_if(codings.begin(), codings.end(),
                                       [](std::string_view c) { return iequals(c, "chunked"); });
    if (chunked > 1) return refusal(400, "chunked applied twice");
    // Only chunked on its own is decoded, so "gzip, chunked" gets 501.
    if (codings.size() > 1) return refusal(501, "Transfer coding not supported");
  }
  std::size_t host_fields = 0;
  const std::string* host_field = nullptr;
  for (const auto& [name, value] : headers.fields()) {
    if (iequals(name, "Host")) {
      ++host_fields;
      host_field = &value;
    }
  }
  // Beast writes HTTP/1.1 as 11. A 1.0 request may omit Host, and when one repeats it, the last
  // field is the one checked.
  if (version >= 11 && host_fields != 1) return refusal(400, "Exactly one Host field is required");
  std::optional<std::string_view> host;
  if (host_field) {
    host = authority_host(trim(*host_field));
    if (!host) return refusal(400, "Invalid Host field");
  }
  if (const auto authority = target_authority(target)) {
    host = authority_host(*authority);
    if (!host || host->empty()) return refusal(400, "Invalid request target");
  }
  // A 1.0 request with no Host field and an origin-form target has no host, so it passes this
  // check.
  if (host && !loopback_host(*host)) return refusal(403, "Host not allowed");
  for (const auto& [name, value] : headers.fields()) {
    if (iequals(name, "Expect") && !iequals(trim(value), "100-continue")) {
      return refusal(417, "Only 100-continue is expected");
    }
  }
  return std::nullopt;
}

std::string origin_form(std::string_view target) {
  if (target.starts_with('/')) return std::string(target);
  const auto scheme = target.find("://");
  if (scheme == std::string_view::npos) return std::string(target);
  const auto path = target.find_first_of("/?", scheme + 3);
  if (path == std::string_view::npos) return "/";
  const auto rest = target.substr(path);
  std::string origin;
  if (rest.starts_with('?')) origin = "/";
  origin += rest;
  return origin;
}

}  // namespace http

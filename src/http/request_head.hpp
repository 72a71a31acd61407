#pragma once
// Checks of a request head before it is routed: message framing as RFC 9112
// allows it, the Host field, and the request target's path.

#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

// The refusal of a head the server must not serve, or nullopt:
// - 400 for Transfer-Encoding whose last coding is not chunked, for
//   Transfer-Encoding with Content-Length, and for an HTTP/1.1 request
//   without exactly one Host field;
// - 501 for any transfer coding other than chunked;
// - 403 for a Host other than the loopback address or localhost (with or
//   without a port), which keeps pages of other sites out through DNS
//   rebinding.
// Every refusal closes the connection.
std::optional<Response> refuse_head(const Headers& headers, unsigned version);

// The origin form of a target: an absolute-form target
// ("http://host:port/path?query") loses its scheme and authority.
std::string origin_form(std::string_view target);

}  // namespace http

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
//   Transfer-Encoding with Content-Length, for an HTTP/1.1 request without
//   exactly one Host field, for a Host field or an absolute-form target
//   whose authority does not parse (a port past 65535, user information,
//   an empty host in the target);
// - 501 for any transfer coding other than chunked;
// - 403 for a host other than the loopback address or localhost (with or
//   without a port), which keeps pages of other sites out through DNS
//   rebinding; an absolute-form target's authority stands for the host
//   instead of the Host field, as RFC 9112 has it;
// - 417 for an expectation other than 100-continue.
// Every refusal closes the connection.
std::optional<Response> refuse_head(std::string_view target, const Headers& headers,
                                    unsigned version);

// The origin form of a target: an absolute-form target
// ("http://host:port/path?query") loses its scheme and authority.
std::string origin_form(std::string_view target);

}  // namespace http

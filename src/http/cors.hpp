#pragma once
// CORS. Any page the user opens could otherwise drive the whole API (replace
// the cloud key, reset the archive, read every ad), so a request that names
// its page's origin is served only when that origin is one of the user's
// own: a page on the loopback host, a browser extension, or an origin the
// user listed, or the request comes from the service's own page by the
// browser's word. The scanner's routes stay open to any origin, since the
// scanner may run as a script in any page. Requests without an Origin
// field (curl, the scanner as a program) are served as always.

#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace http {

// Which pages may call a path.
enum class Origins {
  Own,  // loopback pages, browser extensions and the listed origins
  Any,  // every page
};

// The entries of a comma-separated list of origins, trimmed, without a
// trailing "/", empty entries dropped.
std::vector<std::string> parse_origin_list(std::string_view text);

// What the CORS layer decided for one request, before it is served (a
// handler may take the request's fields).
struct CorsDecision {
  bool refused = false;      // answer 403 and run nothing
  std::string allow_origin;  // Access-Control-Allow-Origin; empty: none
  bool vary = false;         // the answer depends on the Origin field
};

class OriginPolicy {
 public:
  OriginPolicy() = default;
  explicit OriginPolicy(std::vector<std::string> listed);

  // http://127.0.0.1 and http://localhost with any port, the browser
  // extension schemes, and the listed origins; never "null".
  bool allows(std::string_view origin) const;

  // Open paths: "*" for everyone. Other paths: refused for an origin this
  // policy does not allow, unless the browser says the request comes from
  // the service's own page (Sec-Fetch-Site: same-origin); readable by the
  // origin itself when it is allowed, and by "*" for requests without an
  // Origin field, as always.
  // Those answers vary with the field, so that no cache hands an answer
  // meant for one origin to another.
  CorsDecision decide(const Headers& request, Origins path) const;

 private:
  std::vector<std::string> listed_;
};

// The answer to a refused origin.
Response origin_refusal();

// Adds what `decision` says to an answer, unless the answer opted out of
// CORS (the dashboard fallback's).
void apply_cors(const CorsDecision& decision, Response& answer);

// The answer to every OPTIONS request the policy lets through, whatever its
// path; apply_cors() adds who may read it.
Response cors_preflight();

}  // namespace http

#pragma once
// CORS: any origin, preflights for GET, POST and OPTIONS with Content-Type.

#include "http/message.hpp"

namespace http {

// The answer to every OPTIONS request, whatever its path.
Response cors_preflight();

// Marks an answer as readable from any origin, unless it opted out.
void allow_any_origin(Response& response);

}  // namespace http

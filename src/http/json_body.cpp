/*
 * Maps a read error to a plain-text answer with its description: 400 for syntax errors, 422 for
 * every other kind.
 */
#include "http/json_body.hpp"

namespace http {

Response json_refusal(const json::ReadError& error) {
  if (error.kind == json::ReadError::Kind::Syntax) {
    return Response::text(400, "Failed to parse the request body as JSON: " + error.description);
  }
  return Response::text(
      422, "Failed to deserialize the JSON body into the target type: " + error.description);
}

}  // namespace http

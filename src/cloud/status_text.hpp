#pragma once
// How the cloud link names an HTTP status in its messages.

#include <string>

namespace cloud {

// The status number, a blank and its standard reason phrase, e.g.
// "500 Internal Server Error"; "<unknown status code>" stands in for the
// phrase of a number that has none.
std::string status_text(unsigned status);

}  // namespace cloud

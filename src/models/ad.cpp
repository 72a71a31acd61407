/*
 * Checks at compile time that Ad's description lists every field in order, and writes an ad as one
 * JSON object of those members.
 */
#include "models/ad.hpp"

#include "models/description_check.hpp"
#include "models/members_writer.hpp"

namespace models {

static_assert(describes_every_member<Ad>(),
              "BOOST_DESCRIBE_STRUCT(Ad) must list every field in order");

void serialize(const Ad& ad, json::Writer& out) {
  out.begin_object();
  write_members<Members<Ad>>(ad, out);
  out.end_object();
}

}  // namespace models

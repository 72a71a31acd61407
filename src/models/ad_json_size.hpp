#pragma once
// How large the JSON form of an ad can be, so that a list of ads is written
// into one buffer reserved once.

#include <cstddef>

#include "models/ad.hpp"

namespace models {

// Never less than the size serialize() writes for `ad`. Exact for the
// texts; numbers, flags and nulls are counted at the widest they can be.
std::size_t json_size_bound(const Ad& ad);

}  // namespace models

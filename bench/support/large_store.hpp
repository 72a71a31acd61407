#pragma once
// A store of many ads written straight into a database file, much faster
// than ingesting them: the service's tables, every scanner member filled
// (with raw data of the size the scanner sends), first seen over the last 60
// days (whole hours before the build, so that for an hour no score moves
// with time), seen a few times; the indexes are built once the rows are in. Scores
// are the schema's 0 and no ad is ranked yet, as after ingest.

#include <cstddef>
#include <filesystem>

namespace bench_support {

// Creates `file` (which must not exist) holding `count` ads. The same count
// gives the same ads.
void build_large_store(const std::filesystem::path& file, std::size_t count);

}  // namespace bench_support

#pragma once
// What a database file of the service holds, read after the run: the ads by
// fingerprint with the fields that an ingest stores, and the engine's own
// check of the file.

#include <filesystem>
#include <string>
#include <unordered_map>

#include "stress/ad_batch.hpp"

namespace stress {

using StoredAds = std::unordered_map<std::string, AdFields>;

// How a file is opened: read-write as the service does (a hot journal is
// rolled back), or read-only as a person opens an archive to look into it
// (a file that needs a rollback then fails to read).
enum class Access { ReadWrite, ReadOnly };

// Every ad of table `ads` in `file`. Throws when the file cannot be read.
StoredAds read_stored_ads(const std::filesystem::path& file, Access access = Access::ReadWrite);

// The first row of PRAGMA integrity_check: "ok" for a sound file, else the
// engine's first complaint (or why the file could not be opened).
std::string integrity_of(const std::filesystem::path& file, Access access = Access::ReadWrite);

}  // namespace stress

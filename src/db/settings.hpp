#pragma once
// The user's settings in table `settings`: one text value per fixed key.
//
// Readers never fail: a missing row, a value that is not text, a text that
// cannot be read in the setting's form and a database error all give the
// setting's default, whole. Writers store the new text with one statement
// (its own transaction) and return the engine's error unchanged, leaving the
// previous text in place. Nothing here logs; the cloud key in particular
// must never be logged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "models/settings.hpp"

namespace db {

class Connection;

// The stored text of `key`, or nothing (no row, not a text, or any error).
std::optional<std::string> get_setting(Connection& conn, std::string_view key);
// Inserts or replaces the row of `key`.
DbResult<void> set_setting(Connection& conn, std::string_view key, std::string_view value);

// The cloud API key exactly as stored; an empty text is no key.
std::optional<std::string> get_qelvo_api_key(Connection& conn);
// The empty text removes the key for the reader.
DbResult<void> set_qelvo_api_key(Connection& conn, std::string_view key);

models::ScanSettings get_scan_settings(Connection& conn);
DbResult<void> set_scan_settings(Connection& conn, const models::ScanSettings& settings);

models::ScoringWeights get_scoring_weights(Connection& conn);
DbResult<void> set_scoring_weights(Connection& conn, const models::ScoringWeights& weights);

// The stored list as it is (repeats and unknown names included; an empty
// list stays empty), or models::KNOWN_NETWORKS.
std::vector<std::string> get_enabled_networks(Connection& conn);
// Stores the names equal to one of models::KNOWN_NETWORKS byte for byte, in
// their given order, repeats kept.
DbResult<void> set_enabled_networks(Connection& conn, const std::vector<std::string>& names);

// Default false.
bool get_media_buyer_mode(Connection& conn);
DbResult<void> set_media_buyer_mode(Connection& conn, bool enabled);

// Default true.
bool get_meta_use_defaults(Connection& conn);
DbResult<void> set_meta_use_defaults(Connection& conn, bool use_defaults);

// The stored keywords trimmed, empty ones dropped; default none.
std::vector<std::string> get_meta_extra_keywords(Connection& conn);
// Stores the first 50 keywords that are 1 to 100 bytes long once trimmed.
DbResult<void> set_meta_extra_keywords(Connection& conn, const std::vector<std::string>& keywords);

}  // namespace db

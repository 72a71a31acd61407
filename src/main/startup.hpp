#pragma once
// Pieces of start-up that are worth testing on their own.

#include <optional>
#include <string>

namespace startup {

// Reads an environment variable; unset and non-UTF-8 values count as unset.
std::optional<std::string> env_text(const char* name);

// The data folder with its last component removed, as text: "data" gives "",
// "/srv/app/data" gives "/srv/app", "./data" gives ".", and a folder without
// a parent ("" or "/") gives ".".
std::string parent_text(const std::string& folder);

// MORVI_BASE_DIR when set; else the data folder's parent if it holds
// dashboard.html; else "." if the working folder holds it; else the parent.
std::string resolve_base_dir(const std::optional<std::string>& base_env,
                             const std::string& data_dir);

}  // namespace startup

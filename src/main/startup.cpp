/*
 * Start-up helpers that read the environment and pick the folder the dashboard is served from.
 */
#include "main/startup.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/utf8.hpp"

namespace startup {

namespace {

bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  // An error while checking counts as no entry.
  return std::filesystem::exists(p, ec) && !ec;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A value that base::check_utf8 flags is dropped as if the variable were unset.
  if (!value || base::check_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string parent_text(const std::string& folder) {
  std::string_view s = folder;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  if (s.empty() || s == "/") return ".";
  const auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  s = s.substr(0, slash);
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string resolve_base_dir(const std::optional<std::string>& base_env,
                             const std::string& data_dir) {
  if (base_env) return *base_env;
  std::string candidate = parent_text(data_dir);
  // With data_dir "data" the candidate is "", so this looks for dashboard.html in the working
  // folder.
  if (entry_exists(std::filesystem::path(candidate) / "dashboard.html")) return candidate;
  if (entry_exists(std::filesystem::path(".") / "dashboard.html")) return ".";
  return candidate;
}

}  // namespace startup

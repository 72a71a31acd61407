#include "http/mime.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "http/registered_types.hpp"

namespace http {

namespace {

// Where the service's own files are named a type other than the registered
// one, or the table lacks a type in common use: the icon type the favicon
// has always gone out with, source maps, and YAML (registered in 2024).
constexpr std::pair<std::string_view, std::string_view> kOwnTypes[] = {
    {"ico", "image/x-icon"},
    {"map", "application/json"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension.size() <= 1) return "application/octet-stream";
  const std::string name = ascii_lower(std::string_view(extension).substr(1));  // drop the dot
  for (const auto& [own, type] : kOwnTypes) {
    if (name == own) return type;
  }
  const auto table = registered_types();
  const auto found = std::lower_bound(
      table.begin(), table.end(), name,
      [](const ExtensionType& entry, const std::string& key) { return entry.extension < key; });
  if (found != table.end() && found->extension == name) return found->type;
  return "application/octet-stream";
}

}  // namespace http

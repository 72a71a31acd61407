#pragma once
// File services: a folder served under a path prefix (the media folders and
// the base folder) and a single file (the favicons and the dashboard page).
// Both answer GET and HEAD with the file named as a region to stream, and
// 405 with Allow "GET,HEAD" to any other method.

#include <filesystem>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace http {

struct FolderOptions {
  // For a folder: serve its index.html when the path ends with '/', else
  // redirect (307) to the path with the slash added. Without it a folder
  // counts as missing.
  bool serve_index = false;
  // The database file, its -wal and -shm side files and its archive copies
  // count as missing at any depth, so the folder that holds the data folder
  // can be served without exposing the store.
  bool protect_store_files = false;
};

class FolderService {
 public:
  // An empty root names the working folder.
  FolderService(std::filesystem::path root, FolderOptions options);

  // Serves `sub_path`, the request path as this service sees it: what
  // follows the mount prefix ("" when nothing does, which counts as "/"), or
  // the whole path for a service mounted at the root. nullopt when the path
  // names nothing servable: a missing or unreadable file, a path through a
  // file, a percent-decoded path that is not UTF-8 or leaves the folder, a
  // folder without an index, or a protected store file. Other failures to
  // open the file are answered 500 and logged.
  std::optional<Response> serve(const Request& request, std::string_view sub_path) const;

 private:
  std::filesystem::path root_;
  FolderOptions options_;
};

class FileService {
 public:
  explicit FileService(std::filesystem::path file);

  // The file whatever the request path, with the content type of its
  // extension; 404 with an empty body when it is missing.
  Response serve(const Request& request) const;

 private:
  std::filesystem::path file_;
  std::string_view content_type_;
};

}  // namespace http

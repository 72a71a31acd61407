#pragma once
// File services: a folder served under a path prefix (the media folders and
// the base folder) and a single file (the favicons and the dashboard page).
// Both answer GET and HEAD with the file named as a region to stream, and
// 405 with Allow "GET,HEAD" to any other method.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "http/content_verdicts.hpp"
#include "http/message.hpp"

namespace http {

// How many first bytes of a file the content rule of HiddenFiles sees
// (fewer for a shorter file).
inline constexpr std::size_t kLeadingBytes = 16;

// Files that are never served, as the program decides; an empty rule hides
// nothing. By name (without its folder): the name asked for, and the name
// that links end at. By identity: a hard link gives a file another name, so
// a file of more than one name is also checked by its device and inode. By
// content: only a file that passed the other rules is opened for reading,
// and then judged by its first kLeadingBytes bytes; the verdict is kept
// with the version of the file, so the rule must depend on those bytes
// alone.
struct HiddenFiles {
  std::function<bool(std::string_view file_name)> names = {};
  std::function<bool(dev_t device, ino_t inode)> files = {};
  std::function<bool(std::string_view leading_bytes)> contents = {};
};

struct FolderOptions {
  // For a folder: serve its index.html when the path ends with '/', else
  // redirect (307) to the path with the slash added. Without it a folder
  // counts as missing.
  bool serve_index = false;
  // Files that count as missing.
  HiddenFiles hidden = {};
};

class FolderService {
 public:
  // An empty root names the working folder.
  FolderService(std::filesystem::path root, FolderOptions options);

  // Serves `sub_path`, the request path as this service sees it: what
  // follows the mount prefix ("" when nothing does, which counts as "/"), or
  // the whole path for a service mounted at the root. nullopt when the path
  // names nothing servable: a missing or unreadable file, a path through a
  // file, a percent-decoded path that is not UTF-8, leaves the folder or
  // starts at the root, a path through a dotfile or dot-folder (".git",
  // ".env"), also where links lead past the folder's own path, a folder
  // without an index, a hidden file, or anything under a root that is not a
  // folder. Other failures to open the file are answered 500 and logged.
  std::optional<Response> serve(const Request& request, std::string_view sub_path) const;

 private:
  std::filesystem::path root_;
  FolderOptions options_;
  mutable ContentVerdicts content_verdicts_;
};

class FileService {
 public:
  explicit FileService(std::filesystem::path file, HiddenFiles hidden = {});

  // The file whatever the request path, with the content type of its
  // extension; 404 with an empty body when it is missing or hidden, or when
  // links lead it to a dot name past its own folder.
  Response serve(const Request& request) const;

 private:
  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::string_view content_type_;
  HiddenFiles hidden_;
  mutable ContentVerdicts content_verdicts_;
};

}  // namespace http

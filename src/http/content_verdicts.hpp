#pragma once
// What the content rule of the file services said of a file, kept for the
// very version of the file it was said of (see FileVersion), so that a file
// asked for again is not read again to be judged. A file held to be hidden
// is then not even opened for reading.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "http/file_version.hpp"

namespace http {

class ContentVerdicts {
 public:
  // At most `capacity` verdicts are kept.
  explicit ContentVerdicts(std::size_t capacity);

  // Whether the rule hides this version of a file; nullopt when no verdict
  // on it is kept.
  std::optional<bool> find(const FileVersion& version) const;

  // Keeps the verdict on `version` of a file read after `looked_at`, in
  // place of any verdict on another version of that file, unless the
  // version had not settled by then. When full, lets go of some other
  // verdict first.
  void keep(const FileVersion& version, bool hidden,
            std::chrono::system_clock::time_point looked_at);

 private:
  struct Verdict {
    FileVersion version;
    bool hidden;
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<FileId, Verdict, FileIdHash> verdicts_;
};

}  // namespace http

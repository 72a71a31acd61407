#pragma once
// Compressed forms of small files, kept so that a file asked for again with
// gzip is not compressed again. A form is handed out only for the very
// version of the file it was made from (see FileVersion), so a changed file
// never matches a form made before.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "http/file_version.hpp"

namespace http {

class CompressedFiles {
 public:
  // At most `byte_budget` bytes of compressed forms are kept.
  explicit CompressedFiles(std::size_t byte_budget);

  // The form kept for this version of a file; nullptr when there is none.
  std::shared_ptr<const std::string> find(const FileVersion& version) const;

  // Keeps `compressed`, made from `version` of a file read after
  // `looked_at`, in place of any form of an older version of that file, and
  // lets go of the forms kept longest to stay within the budget. A form of
  // a version that had not settled by `looked_at` is not kept.
  void keep(const FileVersion& version, std::shared_ptr<const std::string> compressed,
            std::chrono::system_clock::time_point looked_at);

  // Bytes of the forms kept.
  std::size_t bytes() const;

 private:
  struct Form {
    FileVersion version;
    std::shared_ptr<const std::string> compressed;
  };
  using Forms = std::list<Form>;  // most lately kept first

  void drop(Forms::iterator form);

  const std::size_t byte_budget_;
  // Finding takes a shared lock: the many threads that serve files never
  // wait for one another, only for a form being kept.
  mutable std::shared_mutex mutex_;
  Forms forms_;
  std::unordered_map<FileId, Forms::iterator, FileIdHash> by_file_;
  std::size_t bytes_ = 0;
};

}  // namespace http

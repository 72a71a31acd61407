#pragma once
// Compressed forms of small files, kept so that a file asked for again with
// gzip is not compressed again. A form is handed out only for the very
// version of the file it was made from: the same device and inode, size,
// modification time and change time. The change time is set by the system
// on every write, truncation or touch and cannot be set back, so a changed
// file never matches a form made before.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace http {

struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileVersion of(const struct stat& status);
  bool operator==(const FileVersion& other) const;
};

class CompressedFiles {
 public:
  // At most `byte_budget` bytes of compressed forms are kept.
  explicit CompressedFiles(std::size_t byte_budget);

  // The form kept for this version of a file; nullptr when there is none.
  std::shared_ptr<const std::string> find(const FileVersion& version) const;

  // Keeps `compressed`, made from `version` of a file read after
  // `looked_at`, in place of any form of an older version of that file, and
  // lets go of the forms kept longest to stay within the budget. A
  // version changed less than a second before `looked_at` is not kept: the
  // clock behind the file times is coarse, so a change while the file was
  // being read could leave them as they were.
  void keep(const FileVersion& version, std::shared_ptr<const std::string> compressed,
            std::chrono::system_clock::time_point looked_at);

  // Bytes of the forms kept.
  std::size_t bytes() const;

 private:
  struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
  };
  struct FileIdHash {
    std::size_t operator()(const FileId& id) const;
  };
  struct Form {
    FileVersion version;
    std::shared_ptr<const std::string> compressed;
  };
  static FileId id_of(const FileVersion& version) { return {version.device, version.inode}; }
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

/*
 * Recognizes the store's files by name, by device and inode, or by their leading bytes. The name
 * checks fold ASCII case through iequals and its prefix and suffix forms. The device and inode
 * checks first stat the database path and its side files. They then stat every directory entry
 * whose name passes is_store_file_name.
 */
#include "db/store_files.hpp"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "db/schema.hpp"

namespace db {

namespace {

constexpr std::array<std::string_view, 3> kSideFileSuffixes = {"-wal", "-shm", "-journal"};
constexpr std::string_view kArchiveFileSuffix = ".db";

// Only ASCII letters are folded. Other bytes, including the bytes of multibyte UTF-8 characters,
// must match exactly.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool is_archive_name(std::string_view file_name) {
  return istarts_with(file_name, kArchiveFilePrefix) && iends_with(file_name, kArchiveFileSuffix);
}

}  // namespace

std::string partial_archive_name(std::string_view archive_name) {
  return std::string(archive_name) + std::string(kPartialArchiveSuffix);
}

std::string archive_name_of_partial(std::string_view file_name) {
  if (!file_name.ends_with(kPartialArchiveSuffix) ||
      file_name.find('/') != std::string_view::npos) {
    return {};
  }
  file_name.remove_suffix(kPartialArchiveSuffix.size());
  if (!file_name.starts_with(kArchiveFilePrefix) || !file_name.ends_with(kArchiveFileSuffix)) {
    return {};
  }
  return std::string(file_name);
}

bool is_store_file_name(std::string_view file_name) {
  // At most one side suffix is removed, and then a partial suffix. For example,
  // qelvo_ads_archive_X.db.partial-wal loses -wal, then .partial, and then matches as an archive
  // name.
  for (const std::string_view suffix : kSideFileSuffixes) {
    if (iends_with(file_name, suffix)) {
      file_name.remove_suffix(suffix.size());
      break;
    }
  }
  if (iends_with(file_name, kPartialArchiveSuffix)) {
    file_name.remove_suffix(kPartialArchiveSuffix.size());
  }
  return iequals(file_name, kDatabaseFileName) || is_archive_name(file_name);
}

bool is_live_store_file(const std::string& data_dir, dev_t device, ino_t inode) {
  const std::string database = (std::filesystem::path(data_dir) / kDatabaseFileName).string();
  // The empty suffix stands for the database file itself, which is checked before its three side
  // files.
  for (const std::string_view suffix :
       {std::string_view(), kSideFileSuffixes[0], kSideFileSuffixes[1], kSideFileSuffixes[2]}) {
    struct stat status {};
    // stat() opens nothing, so it leaves the store's locks alone.
    if (::stat((database + std::string(suffix)).c_str(), &status) == 0 && status.st_dev == device &&
        status.st_ino == inode)
      return true;
  }
  return false;
}

bool is_store_file(const std::string& data_dir, dev_t device, ino_t inode) {
  if (is_live_store_file(data_dir, device, inode)) return true;
  std::error_code error;
  // An error opening or advancing the directory ends the scan. The file is then reported as no
  // store file unless an earlier entry already matched.
  for (std::filesystem::directory_iterator entries(data_dir, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    // Names are filtered before stat, so only entries with store names are examined. A stat that
    // fails just skips that entry.
    if (!is_store_file_name(path.filename().native())) continue;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode)
      return true;
  }
  return false;
}

bool is_store_file_header(std::string_view leading_bytes) {
  using namespace std::string_view_literals;
  // The database header; the magic of a rollback journal; the magic of a
  // write-ahead log, whose last bit tells the byte order of its checksums.
  constexpr std::string_view kHeaders[] = {"SQLite format 3\0"sv,
                                           "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7"sv,
                                           "\x37\x7f\x06\x82"sv, "\x37\x7f\x06\x83"sv};
  static_assert(kHeaders[0].size() == kStoreHeaderSize);
  // Each header must match as a whole prefix, so leading bytes shorter than a header never match
  // that header.
  for (const std::string_view header : kHeaders) {
    if (leading_bytes.starts_with(header)) return true;
  }
  return false;
}

}  // namespace db

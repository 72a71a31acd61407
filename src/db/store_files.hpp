#pragma once
// The names of the store's files on disk, for those who must keep away from
// them: the database file, its archive copies and the journal side files of
// either. The file services are handed is_store_file_name so that no folder
// they serve gives the store away.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace db {

// Archive copies are named this prefix, a local time and ".db".
inline constexpr std::string_view kArchiveFilePrefix = "qelvo_ads_archive_";

// An archive copy is written under its name followed by this suffix, and
// takes its own name only once it is whole and the reset that made it has
// committed: no file of an archive's name is ever a part of one.
inline constexpr std::string_view kPartialArchiveSuffix = ".partial";

// The name under which the archive `archive_name` is written.
std::string partial_archive_name(std::string_view archive_name);

// The archive name of the partial copy `file_name`, or an empty text when
// `file_name` is not the name of a partial copy (a name with a folder in it
// is none).
std::string archive_name_of_partial(std::string_view file_name);

// Whether `file_name` (a name without its folder) is the database file, an
// archive copy (partial or whole), or one of their side files ("-wal",
// "-shm", "-journal").
// ASCII case is ignored, so that a file system that ignores case cannot hand
// out the store under another spelling.
bool is_store_file_name(std::string_view file_name);

// Whether the file of this device and inode is the live database of the
// data folder or one of its side files, under whatever name it was reached.
bool is_live_store_file(const std::string& data_dir, dev_t device, ino_t inode);

// Whether the file of this device and inode is any store file of the data
// folder: a live file first, then every file there named as a store file (an
// archive copy, its side files), under whatever name it was reached. Nothing
// is opened, so the store's locks stay as they are.
bool is_store_file(const std::string& data_dir, dev_t device, ino_t inode);

// Whether `leading_bytes`, the first bytes of a file (at least
// kStoreHeaderSize of them where the file has that many), begin as a
// database file, a rollback journal or a write-ahead log does: such a file
// holds the store's data under whatever name it was found.
inline constexpr std::size_t kStoreHeaderSize = 16;
bool is_store_file_header(std::string_view leading_bytes);

}  // namespace db

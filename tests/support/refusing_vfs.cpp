/*
 * Wraps the default SQLite file system layer in a copy whose open call refuses any main database
 * file that is missing or empty while the flag is set. The constructor builds that copy once and
 * registers it as the default. The destructor clears the flag and makes the base layer the default
 * again, so connections still on the copy pass every open through.
 */
#include "support/refusing_vfs.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>

namespace testing_support {

namespace {

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs refusing_vfs{};
std::atomic<bool> refusing{false};

bool empty_or_missing(const char* name) {
  struct stat status {};
  return ::stat(name, &status) != 0 || status.st_size == 0;
}

int open_unless_new(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* out_flags) {
  // Only main database files are checked; journals, WAL files and temporary files always reach the
  // base layer.
  if (refusing && (flags & SQLITE_OPEN_MAIN_DB) && name && empty_or_missing(name)) {
    // SQLite calls xClose only when pMethods is set, so clearing it marks the file as never
    // opened.
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  return base_vfs->xOpen(base_vfs, name, file, flags, out_flags);
}

}  // namespace

NewDatabasesRefused::NewDatabasesRefused() {
  // The copy is built once and reused by every later object.
  if (!base_vfs) {
    base_vfs = sqlite3_vfs_find(nullptr);
    refusing_vfs = *base_vfs;
    refusing_vfs.pNext = nullptr;
    refusing_vfs.zName = "morvi-test-refusing";
    refusing_vfs.xOpen = open_unless_new;
  }
  refusing = true;
  sqlite3_vfs_register(&refusing_vfs, 1);
}

NewDatabasesRefused::~NewDatabasesRefused() {
  refusing = false;
  sqlite3_vfs_register(base_vfs, 1);
}

}  // namespace testing_support

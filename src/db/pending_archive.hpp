#pragma once
// The record by which a reset commits its archive copy. The copy is written
// under its partial name (store_files.hpp) and synced; the transaction that
// empties the store also writes the copy's name into table
// `archive_pending`, so that its commit is the reset's commit. Until the
// copy has its archive name, what the store records decides what a partial
// copy is: one that the store names holds the archived data, any other is
// what a reset left before its commit, and goes.

#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "db/error.hpp"

namespace db {

class Connection;

// Inside the caller's write transaction: records `partial_name` as the copy
// that this transaction commits.
DbResult<void> record_pending_archive(Connection& conn, std::string_view partial_name);

// Syncs the file or folder at `path` to disk. The error is the operating
// system's text.
boost::system::result<void, std::string> sync_to_disk(const std::string& path);

// Gives the committed copy `partial_name` of the data folder its archive
// name, never replacing a file, and syncs the folder. The error is the
// operating system's text.
boost::system::result<void, std::string> name_archive(const std::string& data_dir,
                                                      std::string_view partial_name);

// Drops the record of `partial_name` once the copy has its name, and the
// table with its last record.
DbResult<void> clear_pending_archive(Connection& conn, std::string_view partial_name);

// Finishes whatever a reset left in the data folder: each recorded copy
// takes its archive name, and each partial copy that the store does not
// name is removed with its side files. It works under the write lock, so
// that no reset of another process is between making its copy and
// committing it, and takes no lock when there is nothing to do. The error
// is the engine's or the operating system's text; what was not finished is
// left for the next call.
boost::system::result<void, std::string> finish_pending_archives(Connection& conn,
                                                                 const std::string& data_dir);

}  // namespace db

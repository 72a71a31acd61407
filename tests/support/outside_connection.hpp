#pragma once
// A connection to a database file opened by another process (python3's
// sqlite3 module) and driven over pipes, one statement at a time. POSIX
// advisory locks belong to a process, so a connection inside the test process
// would share the locks of the connections under test; only another process
// sees the file as an outside user of the store does.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class OutsideConnection {
 public:
  // Opens the file in autocommit mode with a 15 s busy time-out. Throws when
  // the process cannot be started.
  explicit OutsideConnection(const std::filesystem::path& file);
  // Closes the connection if close() did not.
  ~OutsideConnection();
  OutsideConnection(const OutsideConnection&) = delete;
  OutsideConnection& operator=(const OutsideConnection&) = delete;

  // Runs one statement (no line breaks) and returns the first column of its
  // first row as text, "NULL" for a NULL value or no row. Throws with the
  // engine's text when the statement fails.
  std::string query(const std::string& sql);

  // Closes the connection (the engine's last-connection clean-up included)
  // and waits for the process to end. Throws when it does not end cleanly.
  void close();

 private:
  std::string read_line();

  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

// Where the open descriptors of process `pid` lead (/proc/<pid>/fd), for
// instance "/tmp/x/qelvo_ads.db-wal (deleted)" for a file removed while open.
std::vector<std::string> open_file_targets(int pid);

}  // namespace testing_support

/*
 * Starts python3 as a child running kScript, with one pipe into its standard input and one out of
 * its standard output, and drives it one line at a time. query() writes a statement line and reads
 * back one answer line. close() shuts the input pipe, so the script closes its connection and
 * prints "closed", and then reaps the child. read_line() keeps unread bytes in buffer_ between
 * calls.
 */
#include "support/outside_connection.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testing_support {

namespace {

// Answers each statement line with "ok <value>" or "error <text>"; closes the
// connection at the end of its input and says "closed".
constexpr const char* kScript = R"py(
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1], timeout=15, isolation_level=None)
for line in iter(sys.stdin.readline, ''):
    try:
        rows = conn.execute(line).fetchall()
        value = rows[0][0] if rows else None
        print('ok', 'NULL' if value is None else value, flush=True)
    except sqlite3.Error as e:
        print('error', e, flush=True)
conn.close()
print('closed', flush=True)
)py";

// Retries after EINTR and after short writes. A zero-length or failed write throws, and because
// SIGPIPE is ignored, writing to a dead child also ends up here.
void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("outside connection: write failed");
    done += static_cast<std::size_t>(n);
  }
}

// The system's interpreter first (wrappers such as version managers can take
// a second to start), else the first in PATH. Looked up before forking: the
// child of a threaded process should do no more than exec.
std::string python_path() {
  constexpr const char* kSystemPython = "/usr/bin/python3";
  if (::access(kSystemPython, X_OK) == 0) return kSystemPython;
  const char* path = std::getenv("PATH");
  // An unset PATH is treated as empty, so only the system interpreter is tried.
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(rest.substr(0, colon)) / "python3";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // After the last entry find returns npos, so rest becomes empty and the loop ends.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  throw std::runtime_error("outside connection: python3 not found");
}

}  // namespace

OutsideConnection::OutsideConnection(const std::filesystem::path& file) {
  // A child that has died must show as a failed write, not end the tests.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string python = python_path();
  int in[2];
  int out[2];
  // O_CLOEXEC closes the original pipe ends in the child at exec, while the copies that dup2 puts
  // on descriptors 0 and 1 do not carry the flag and survive.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    const int error = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    throw std::system_error(error, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // The argument strings were all built before the fork. kScript runs through -c, and the file
    // becomes sys.argv[1]. The _exit(127) after execv runs only when exec fails, and it skips the
    // destructors and exit handlers of the copied parent.
    const char* argv[] = {python.c_str(), "-c", kScript, file.c_str(), nullptr};
    ::execv(python.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps only its own two ends, so closing to_child_ gives the script end of input,
  // and the child's exit gives this side end of stream.
  to_child_ = in[1];
  from_child_ = out[0];
}

OutsideConnection::~OutsideConnection() {
  // pid_ stays at or below zero once close() has run; a constructor that throws never reaches this
  // destructor.
  if (pid_ <= 0) return;
  // close() throws when the child did not end cleanly, and the exception is caught here because a
  // destructor must not throw.
  try {
    close();
  } catch (const std::exception&) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string OutsideConnection::query(const std::string& sql) {
  // The script reads one statement per line, so a line break would split the statement in two and
  // put every later answer out of step.
  if (sql.find('\n') != std::string::npos) throw std::invalid_argument("one line of SQL");
  write_all(to_child_, sql + "\n");
  const std::string answer = read_line();
  // "ok 42" returns "42"; an "error …" line, or the empty rest left by a dead child, throws with
  // that text.
  if (answer.starts_with("ok ")) return answer.substr(3);
  throw std::runtime_error("outside connection: " + answer);
}

void OutsideConnection::close() {
  if (pid_ <= 0) return;
  ::close(to_child_);
  // Closing the input ends the script's read loop, and this read waits for the "closed" it prints
  // after closing its connection.
  const std::string last = read_line();
  ::close(from_child_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (last != "closed" || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("outside connection did not close cleanly: " + last);
  }
}

std::string OutsideConnection::read_line() {
  for (;;) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of stream or an error returns whatever partial line is left, possibly empty, and empties
    // the buffer.
    if (n <= 0) {
      std::string rest = std::move(buffer_);
      buffer_.clear();
      return rest;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> open_file_targets(int pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // The error_code overload makes a process that does not exist give an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code gone;  // a descriptor may close while the folder is read
    auto target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone) targets.push_back(target.string());
  }
  return targets;
}

}  // namespace testing_support

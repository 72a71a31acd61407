/*
 * Forks and execs a program with a built environment, a working folder and an optional descriptor
 * limit, its standard output and error sent to files in log_dir. wait() polls the child without
 * blocking and caches its status, which kill() and the destructor check so that a reaped child's
 * pid is not signalled again. Output is read back by rereading the whole files, which
 * wait_for_output repeats until the text appears.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testing_support {

namespace {
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

Process::Process(const std::string& program, const std::filesystem::path& cwd,
                 const std::map<std::string, std::string>& env,
                 const std::filesystem::path& log_dir, std::optional<std::uint64_t> open_files)
    : out_path_(log_dir / "stdout.log"), err_path_(log_dir / "stderr.log") {
  // The environment is built before the fork; envp points into these strings, which the child's
  // copy of memory keeps valid up to execve.
  std::vector<std::string> entries;
  // A sanitized child reports the way the test run asks of its parent, and
  // any child allocates as it asks (for measures of the allocator's cost).
  for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                           "MALLOC_ARENA_MAX", "LD_PRELOAD"}) {
    if (const char* v = std::getenv(keep)) entries.push_back(std::string(keep) + "=" + v);
  }
  // The given entries come after the carried ones, so a key set in both appears twice.
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    // An interrupted test leaves no program behind (the signal comes when
    // the thread that started the program ends).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // O_TRUNC starts each run with empty log files.
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Every set-up failure exits with 127, the same code as a failed exec, so wait() reports 127
    // for all of them.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (open_files) {
      // The soft and hard limits are equal, and a process without privilege cannot raise its hard
      // limit.
      const rlimit files{*open_files, *open_files};
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(127);
    }
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
}

Process::~Process() {
  // A child that has not been reaped is killed and then waited for, for at most ten seconds.
  if (!status_) {
    kill();
    wait(std::chrono::seconds(10));
  }
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // Death by a signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    // The deadline is checked after one waitpid, so a zero limit still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::kill() {
  if (!status_) ::kill(pid_, SIGKILL);
}

std::string Process::out() const {
  return slurp(out_path_);
}
std::string Process::err() const {
  return slurp(err_path_);
}

bool Process::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is reread every 10 ms until the text shows up.
    if (out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // The probe socket is closed whether or not the connect succeeded.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testing_support

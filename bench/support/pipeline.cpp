/*
 * Runs each command with posix_spawnp, wiring its standard output to a fresh pipe and its standard
 * input to the previous command's pipe; the first command inherits the caller's standard input.
 * Afterwards the parent reads the last pipe to end of file, and only then waits for the children.
 * Reading first matters: a child blocked on a full pipe would never exit. The children close every
 * pipe end, and so does the parent except the last read end, so that each reader sees end of file
 * once its writer exits.
 */
#include "support/pipeline.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// Children get the caller's environment through this.
extern char** environ;

namespace bench_support {

namespace {

pid_t spawn(const std::vector<std::string>& command, int in, int out,
            const std::vector<int>& close_in_child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in != STDIN_FILENO) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  // File actions run in order, so these closes come after the dup2 copies; the child keeps the
  // pipes only as its descriptors 0 and 1.
  for (const int fd : close_in_child) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks argv[0] up in PATH; a non-zero return is an error number.
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + command.front());
  return pid;
}

}  // namespace

std::string run_pipeline(const std::vector<std::vector<std::string>>& commands) {
  std::vector<int> pipes;  // read and write end of each pipe
  for (std::size_t i = 0; i < commands.size(); ++i) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    pipes.push_back(ends[0]);
    pipes.push_back(ends[1]);
  }
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // For three commands, command 1 reads pipes[0] (pipe 0's read end) and writes pipes[3] (pipe
    // 1's write end).
    const int in = i == 0 ? STDIN_FILENO : pipes[2 * (i - 1)];
    children.push_back(spawn(commands[i], in, pipes[2 * i + 1], pipes));
  }
  for (std::size_t i = 0; i + 1 < pipes.size(); i += 2) {
    // Every write end is closed, and every read end but the last pipe's, which the loop below
    // reads.
    if (i + 2 < pipes.size()) ::close(pipes[i]);
    ::close(pipes[i + 1]);
  }

  const int output = pipes[pipes.size() - 2];
  std::string out;
  char chunk[1 << 16];
  for (ssize_t n; (n = ::read(output, chunk, sizeof chunk)) > 0;) {
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(output);
  // Children are checked in pipeline order; the first that did not exit normally with status 0
  // throws.
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("a program of the pipeline failed");
    }
  }
  return out;
}

}  // namespace bench_support

/*
 * Reads how many descriptors a process holds and its resident sizes from Linux /proc. The two
 * sizes share one scan of /proc/<pid>/status for a named line.
 */
#include "stress/proc_usage.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace stress {

std::size_t open_descriptors(int pid) {
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // The count includes every entry the iterator yields; the iterator throws if the directory
  // cannot be opened.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fds),
                                                std::filesystem::directory_iterator()));
}

namespace {

// A "Name:   123 kB" line of /proc/<pid>/status.
std::size_t status_kib(int pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // stoul skips the spaces after the colon and stops at " kB", so "VmRSS:   123 kB" gives 123.
    if (line.starts_with(name + ":")) return std::stoul(line.substr(name.size() + 1));
  }
  throw std::runtime_error("no " + name + " for process " + std::to_string(pid));
}

}  // namespace

std::size_t resident_kib(int pid) {
  return status_kib(pid, "VmRSS");
}

std::size_t peak_resident_kib(int pid) {
  return status_kib(pid, "VmHWM");
}

}  // namespace stress

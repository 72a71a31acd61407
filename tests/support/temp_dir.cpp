/*
 * Creates a uniquely named folder from a pattern under the system temporary folder and deletes it
 * with its contents on destruction unless kept.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvi-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern then holds the new folder's name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  if (keep_) return;
  std::error_code ec;
  // The error-code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support

#pragma once
// Reads CSV text back with Python's csv module (the Debian python3), run as a
// child process, so that tests check an export against a CSV reader that is
// not ours.

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace testing_support {

// The records of `csv` as Python's csv.reader sees them (a UTF-8 byte-order
// mark in front is dropped). Files go to `dir`. Throws when python3 fails.
std::vector<std::vector<std::string>> read_csv_with_python(const std::string& csv,
                                                           const TempDir& dir);

}  // namespace testing_support

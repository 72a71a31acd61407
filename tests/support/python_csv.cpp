/*
 * Parses CSV text with Python's csv module as an independent reader. The script and the data are
 * written into the temporary folder, python3 runs them through popen, and its output is turned
 * back into records. Each output line is one record whose fields are hex strings joined by commas.
 * split_fields cuts a line at the commas, and unhex turns each piece back into bytes.
 */
#include "support/python_csv.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testing_support {

namespace {

// Prints each record on one line, each field as the hex digits of its UTF-8
// bytes, fields separated by commas: nothing of the field's text can be
// mistaken for structure on the way back.
constexpr const char* kScript = R"(import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    for record in csv.reader(f):
        print(','.join(field.encode('utf-8').hex() for field in record))
)";

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Two hex digits make one byte: "c3a9" gives the bytes 0xC3 0xA9. A lone trailing digit is
    // ignored.
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const auto comma = line.find(',', from);
    // For the last field comma is npos, and substr takes the rest of the line; an empty piece
    // gives an empty field.
    fields.push_back(unhex(line.substr(from, comma - from)));
    // An empty line therefore gives one empty field, which is how Python's output shows a record
    // with a single empty field.
    if (comma == std::string::npos) return fields;
    from = comma + 1;
  }
}

}  // namespace

std::vector<std::vector<std::string>> read_csv_with_python(const std::string& csv,
                                                           const TempDir& dir) {
  const auto script = dir / "read_csv.py";
  const auto data = dir / "export.csv";
  write(script, kScript);
  write(data, csv);
  // The paths are set in single quotes so that spaces in them stay within one shell argument.
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + data.string() + "'";
  // The pclose deleter closes the pipe if an exception leaves the function early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot start python3");

  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
    output.append(chunk, n);
  }
  // release() comes first so the deleter does not close the pipe a second time; a nonzero status
  // means python3 failed.
  if (::pclose(pipe.release()) != 0) throw std::runtime_error("python3 failed to read the CSV");

  std::vector<std::vector<std::string>> records;
  std::size_t from = 0;
  // Only text that ends in a newline counts as a record, and print always ends its line with one.
  for (std::size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1) {
    records.push_back(split_fields(output.substr(from, end - from)));
  }
  return records;
}

}  // namespace testing_support

#pragma once
// A certificate authority made for one test with the openssl command, and the
// certificate it issued to 127.0.0.1 for an HTTPS stand-in.

#include <filesystem>
#include <string>

#include "support/cloud_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class TestCa {
 public:
  // Throws when the openssl command fails.
  TestCa();

  const std::string& root_pem() const { return root_pem_; }
  const TlsIdentity& server() const { return server_; }
  // The root as a file, for tests that offer it where a store would be read.
  std::filesystem::path root_file() const { return dir_ / "root.pem"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string root_pem_;
  TlsIdentity server_;
};

}  // namespace testing_support

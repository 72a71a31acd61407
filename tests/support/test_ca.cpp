/*
 * Writes three openssl configuration files into its own temporary folder, then runs openssl three
 * times in order: a self-signed root, a server key with its signing request, and the root signing
 * that request. The resulting root, server certificate and server key are read back as PEM text.
 * Each step needs files the one before wrote.
 */
#include "support/test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// The root is marked as a CA and may sign certificates and revocation lists.
constexpr const char* kRootConfig = R"([req]
distinguished_name = dn
x509_extensions = root
prompt = no
[dn]
CN = Morvi Test Root
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
)";

constexpr const char* kServerConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = 127.0.0.1
)";

constexpr const char* kServerExtensions = R"(basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
authorityKeyIdentifier = keyid
)";

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void run(const std::filesystem::path& folder, const std::string& command) {
  // Commands run inside the folder so relative file names resolve there. All output goes to
  // openssl.log, whose contents are put into the exception on a non-zero exit.
  const std::string line = "cd '" + folder.string() + "' && " + command + " >openssl.log 2>&1";
  if (std::system(line.c_str()) != 0) {
    throw std::runtime_error("openssl failed: " + command + "\n" + read(folder / "openssl.log"));
  }
}

}  // namespace

TestCa::TestCa() {
  const auto& folder = dir_.path();
  write(folder / "root.cnf", kRootConfig);
  write(folder / "server.cnf", kServerConfig);
  write(folder / "server.ext", kServerExtensions);
  // P-256 elliptic-curve keys; -nodes writes them unencrypted so no passphrase is asked for.
  const std::string new_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run(folder,
      "openssl req -x509 -config root.cnf " + new_key + " -keyout root.key -out root.pem -days 2");
  run(folder,
      "openssl req -new -config server.cnf " + new_key + " -keyout server.key -out server.csr");
  // -CAcreateserial writes a serial file next to root.pem, as the root has none yet.
  run(folder,
      "openssl x509 -req -in server.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 "
      "-extfile server.ext -out server.pem");
  root_pem_ = read(folder / "root.pem");
  server_.certificate_chain = read(folder / "server.pem");
  server_.private_key = read(folder / "server.key");
}

}  // namespace testing_support

#include "cloud/roots.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// The bundle the machine's own programs trust: the packaged public roots
// plus whatever the machine's owner added.
constexpr const char* kMachineBundle = "/etc/ssl/certs/ca-certificates.crt";

// Each certificate of a PEM text as its common name and its DER bytes; fails
// the test when any block does not read as a certificate.
struct Certificates {
  std::multiset<std::string> names;
  std::set<std::string> der;
};

Certificates read_pem(std::string_view pem) {
  Certificates out;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                &BIO_free);
  while (X509* raw = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(raw, &X509_free);
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(raw), NID_commonName, name, sizeof name);
    out.names.insert(name);
    unsigned char* der = nullptr;
    const int size = i2d_X509(raw, &der);
    EXPECT_GT(size, 0);
    out.der.emplace(reinterpret_cast<const char*>(der), std::size_t(size));
    OPENSSL_free(der);
  }
  EXPECT_EQ(BIO_pending(bio.get()), 0) << "unreadable text after the last certificate";
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The certificates of the packaged folder the build compiles in, one per file.
Certificates packaged_roots(std::size_t& files) {
  std::string pem;
  files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MORVI_PUBLIC_ROOTS_DIR)) {
    if (entry.path().extension() != ".crt") continue;
    ++files;
    pem += read_file(entry.path()) + "\n";
  }
  return read_pem(pem);
}

TEST(BuiltinRoots, HoldThePublicWebAuthorities) {
  const auto names = read_pem(cloud::builtin_roots()).names;
  EXPECT_GT(names.size(), 100u);
  for (const char* root : {"ISRG Root X1", "DigiCert Global Root G2"}) {
    EXPECT_EQ(names.count(root), 1u) << root;
  }
}

TEST(BuiltinRoots, AreExactlyThePackagedPublicSet) {
  std::size_t files = 0;
  const auto packaged = packaged_roots(files);
  const auto builtin = read_pem(cloud::builtin_roots());
  EXPECT_EQ(builtin.names.size(), files);
  EXPECT_EQ(packaged.der.size(), files);
  EXPECT_TRUE(builtin.der == packaged.der);
}

// A local or corporate authority added to the build machine's bundle must not
// be trusted by every program built there.
TEST(BuiltinRoots, LeaveOutCertificatesAddedToTheMachinesBundle) {
  if (!std::filesystem::exists(kMachineBundle)) GTEST_SKIP() << "no " << kMachineBundle;
  std::size_t files = 0;
  const auto packaged = packaged_roots(files);
  const auto builtin = read_pem(cloud::builtin_roots()).der;
  std::size_t added = 0;
  for (const auto& certificate : read_pem(read_file(kMachineBundle)).der) {
    if (packaged.der.count(certificate) != 0) continue;
    ++added;
    EXPECT_EQ(builtin.count(certificate), 0u) << "an added certificate is built in";
  }
  if (added == 0) GTEST_SKIP() << "this machine's bundle holds no added certificate";
}

}  // namespace

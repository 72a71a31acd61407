#include "cloud/roots.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// The common names of every certificate in a PEM text; fails the test when
// any block does not read as a certificate.
std::multiset<std::string> common_names(std::string_view pem) {
  std::multiset<std::string> names;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                &BIO_free);
  while (X509* raw = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(raw, &X509_free);
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(raw), NID_commonName, name, sizeof name);
    names.insert(name);
  }
  EXPECT_EQ(BIO_pending(bio.get()), 0) << "unreadable text after the last certificate";
  return names;
}

TEST(BuiltinRoots, HoldThePublicWebAuthorities) {
  const auto names = common_names(cloud::builtin_roots());
  EXPECT_GT(names.size(), 100u);
  for (const char* root : {"ISRG Root X1", "DigiCert Global Root G2"}) {
    EXPECT_EQ(names.count(root), 1u) << root;
  }
}

}  // namespace

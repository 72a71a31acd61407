# Writes OUTPUT, a C++ source whose cloud::builtin_roots() returns the PEM
# bundle BUNDLE byte for byte. Run at build time by the morvi target.
if(NOT BUNDLE OR NOT OUTPUT)
  message(FATAL_ERROR "embed_roots.cmake needs -DBUNDLE=<pem file> -DOUTPUT=<cpp file>")
endif()
file(READ "${BUNDLE}" pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" certificates "${pem}")
list(LENGTH certificates count)
if(count EQUAL 0)
  message(FATAL_ERROR "${BUNDLE} holds no PEM certificate")
endif()
# The bundle goes in as a raw string literal; its delimiter must not occur in it.
string(FIND "${pem}" ")pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${BUNDLE} holds the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${BUNDLE} (${count} certificates); do not edit.
#include \"cloud/roots.hpp\"

namespace cloud {

std::string_view builtin_roots() {
  static constexpr std::string_view kRoots = R\"pem(${pem})pem\";
  return kRoots;
}

}  // namespace cloud
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

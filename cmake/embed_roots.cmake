# Writes OUTPUT, a C++ source whose cloud::builtin_roots() returns the PEM
# certificates of ROOTS_DIR/*.crt, one after the other in name order. Run at
# build time by the morvi target.
if(NOT ROOTS_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "embed_roots.cmake needs -DROOTS_DIR=<folder of .crt files> -DOUTPUT=<cpp file>")
endif()
file(GLOB files "${ROOTS_DIR}/*.crt")
list(SORT files)
set(pem "")
foreach(file IN LISTS files)
  file(READ "${file}" one)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" blocks "${one}")
  list(LENGTH blocks blocks)
  if(NOT blocks EQUAL 1)
    message(FATAL_ERROR "${file} holds ${blocks} PEM certificates, not one")
  endif()
  if(NOT one MATCHES "\n$")
    string(APPEND one "\n")
  endif()
  string(APPEND pem "${one}")
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "${ROOTS_DIR} holds no .crt file")
endif()
# The roots go in as a raw string literal; its delimiter must not occur in them.
string(FIND "${pem}" ")pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${ROOTS_DIR} holds the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${ROOTS_DIR}/*.crt (${count} certificates); do not edit.
#include \"cloud/roots.hpp\"

namespace cloud {

std::string_view builtin_roots() {
  static constexpr std::string_view kRoots = R\"pem(${pem})pem\";
  return kRoots;
}

}  // namespace cloud
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

# Writes OUTPUT, a C++ source whose http::registered_types() returns the
# extensions of the media types table TABLE (the mime.types format: a type,
# then the extensions registered for it), each extension once, in lower
# case, sorted. An extension listed under several types keeps the first.
# Run at build time by the morvi target.
if(NOT TABLE OR NOT OUTPUT)
  message(FATAL_ERROR "embed_media_types.cmake needs -DTABLE=<mime.types> -DOUTPUT=<cpp file>")
endif()
file(STRINGS "${TABLE}" lines)
set(entries "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*#")
    continue()
  endif()
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(LENGTH fields count)
  if(count LESS 2)
    continue()
  endif()
  list(POP_FRONT fields type)
  foreach(extension IN LISTS fields)
    # Both go into string literals as they are.
    if(NOT "${type}${extension}" MATCHES "^[-A-Za-z0-9_.+/~%]+$")
      message(FATAL_ERROR "${TABLE}: unexpected characters in \"${type} ${extension}\"")
    endif()
    string(TOLOWER "${extension}" extension)
    string(HEX "${extension}" key)
    if(NOT DEFINED "seen_${key}")
      set("seen_${key}" TRUE)
      # A blank sorts before every character of an extension, so the entries
      # sort as their extensions do.
      list(APPEND entries "${extension} ${type}")
    endif()
  endforeach()
endforeach()
list(LENGTH entries count)
if(count EQUAL 0)
  message(FATAL_ERROR "${TABLE} registers no extension")
endif()
list(SORT entries)
set(rows "")
foreach(entry IN LISTS entries)
  string(REPLACE " " "\", \"" entry "${entry}")
  string(APPEND rows "      {\"${entry}\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${TABLE} (${count} extensions); do not edit.
#include \"http/registered_types.hpp\"

namespace http {

std::span<const ExtensionType> registered_types() {
  static constexpr ExtensionType kTypes[] = {
${rows}  };
  return kTypes;
}

}  // namespace http
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

# The file services name a file's type from this table of registered media
# types (Debian's media-types package), compiled in so that the program never
# reads it at run time.
set(MORVI_MEDIA_TYPES_TABLE /etc/mime.types CACHE FILEPATH
  "Table of media types and their extensions compiled into the file services")
set(MORVI_MEDIA_TYPES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/http/registered_types.cpp)
add_custom_command(OUTPUT ${MORVI_MEDIA_TYPES_CPP}
  COMMAND ${CMAKE_COMMAND} -DTABLE=${MORVI_MEDIA_TYPES_TABLE} -DOUTPUT=${MORVI_MEDIA_TYPES_CPP}
    -P ${CMAKE_CURRENT_LIST_DIR}/embed_media_types.cmake
  DEPENDS ${MORVI_MEDIA_TYPES_TABLE} ${CMAKE_CURRENT_LIST_DIR}/embed_media_types.cmake
  COMMENT "Compiling in the media types of ${MORVI_MEDIA_TYPES_TABLE}"
  VERBATIM)
target_sources(morvi PRIVATE ${MORVI_MEDIA_TYPES_CPP})

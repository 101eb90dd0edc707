# Writes the C++ table of the module's embedded resources from resources.manifest.
#   cmake -DMANIFEST=<resources.manifest> -DOUTPUT=<table.cpp> -P embed_resources.cmake
# Each row of the manifest is "TYPE ID FILE"; '#' starts a comment. PNG rows keep the file's
# bytes; BITMAP rows drop the 14-byte file header of a .bmp, leaving a packed DIB as a
# bitmap resource holds it.
cmake_minimum_required(VERSION 3.25)

if(NOT MANIFEST OR NOT OUTPUT)
  message(FATAL_ERROR "embed_resources: MANIFEST and OUTPUT must be set")
endif()
get_filename_component(base_dir "${MANIFEST}" DIRECTORY)
file(STRINGS "${MANIFEST}" lines)

# 32 escaped bytes per source line keeps lines short and string literals cheap to compile.
string(REPEAT "\\\\x.." 32 line_pattern)

set(blobs "")
set(rows "")
set(seen "")
set(index 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#.*)?$")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([A-Za-z]+)[ \t]+([0-9]+)[ \t]+([^ \t#]+)[ \t]*(#.*)?$")
    message(FATAL_ERROR "embed_resources: cannot read manifest line '${line}'")
  endif()
  string(TOUPPER "${CMAKE_MATCH_1}" type)
  set(id "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  set(file "${base_dir}/${name}")
  if(NOT type STREQUAL "PNG" AND NOT type STREQUAL "BITMAP")
    message(FATAL_ERROR "embed_resources: unknown resource type '${type}' (PNG or BITMAP)")
  endif()
  if(id LESS 1 OR id GREATER 65535)
    message(FATAL_ERROR "embed_resources: id ${id} is outside 1..65535")
  endif()
  if("${type}:${id}" IN_LIST seen)
    message(FATAL_ERROR "embed_resources: ${type} ${id} appears twice")
  endif()
  list(APPEND seen "${type}:${id}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "embed_resources: ${file} does not exist")
  endif()

  file(READ "${file}" hex HEX)
  if(type STREQUAL "PNG")
    if(NOT hex MATCHES "^89504e470d0a1a0a")
      message(FATAL_ERROR "embed_resources: ${file} is not a PNG file")
    endif()
  else()
    if(NOT hex MATCHES "^424d")
      message(FATAL_ERROR "embed_resources: ${file} is not a BMP file")
    endif()
    string(SUBSTRING "${hex}" 28 -1 hex)
  endif()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")

  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" escaped "${escaped}")
  string(APPEND blobs "// ${type} ${id}: ${name}\nconst char kBlob${index}[] =\n    \"${escaped}\";\n\n")
  string(APPEND rows "    {\"${type}\", ${id}, reinterpret_cast<const unsigned char*>(kBlob${index}), ${size}u},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from resources/resources.manifest by resources/embed_resources.cmake; do not edit.
#include \"resources/resources.h\"

namespace qfx::resources::detail {
namespace {

${blobs}}  // namespace

// The last row is an end marker with a null type.
extern const ResourceRecord kEmbeddedResources[] = {
${rows}    {nullptr, 0, nullptr, 0u},
};
extern const size_t kEmbeddedResourceCount = ${index};

}  // namespace qfx::resources::detail
")

# Leave an unchanged table untouched so nothing recompiles.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")

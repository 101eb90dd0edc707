# Fails when the module lists a library it must not load: it decodes only its own PNG and DIB
# pictures, so every editor that loads it would otherwise load the JPEG and TIFF libraries too.
#   cmake -DREADELF=readelf -DMODULE=libqfxdsp.so -P module_needed.cmake
execute_process(COMMAND ${READELF} -d ${MODULE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${MODULE} failed (${status})")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]+)\\]" lines "${dynamic}")
set(needed "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\].*" "\\1" name "${line}")
  list(APPEND needed ${name})
endforeach()
message(STATUS "NEEDED: ${needed}")
# A module that needs nothing means the listing was not read.
if(NOT needed MATCHES "libc\\.so")
  message(FATAL_ERROR "no libc among the NEEDED entries of ${MODULE}: ${dynamic}")
endif()
foreach(name IN LISTS needed)
  if(name MATCHES "^lib(jpeg|turbojpeg|tiff)")
    message(FATAL_ERROR "${MODULE} needs ${name}")
  endif()
endforeach()

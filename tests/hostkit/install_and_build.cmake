# Installs the build into a fresh prefix, then compiles and runs a program outside the tree
# with nothing but `pkg-config --cflags --libs qfx-dsp`.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/prefix ${WORK_DIR}/src)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE r OUTPUT_QUIET)
if(r)
  message(FATAL_ERROR "cmake --install failed: ${r}")
endif()
file(GLOB_RECURSE pc ${WORK_DIR}/prefix/*/qfx-dsp.pc)
if(NOT pc)
  message(FATAL_ERROR "qfx-dsp.pc was not installed")
endif()
get_filename_component(pcdir ${pc} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs qfx-dsp OUTPUT_VARIABLE flags
  RESULT_VARIABLE r OUTPUT_STRIP_TRAILING_WHITESPACE)
if(r)
  message(FATAL_ERROR "pkg-config does not know qfx-dsp")
endif()
if(NOT flags MATCHES "-I${WORK_DIR}/prefix/")
  message(FATAL_ERROR "qfx-dsp.pc does not point at the prefix: ${flags}")
endif()
execute_process(COMMAND pkg-config --variable=moduledir qfx-dsp OUTPUT_VARIABLE moduledir
  OUTPUT_STRIP_TRAILING_WHITESPACE)
# Only the installed headers are visible: the source is copied out of the tree.
configure_file(${SOURCE} ${WORK_DIR}/src/outside_host.cpp COPYONLY)
separate_arguments(flag_list UNIX_COMMAND "${flags} ${EXTRA_FLAGS}")
execute_process(COMMAND c++ -std=c++17 -Wall -Wextra -Werror -pedantic
    ${WORK_DIR}/src/outside_host.cpp ${flag_list} -o ${WORK_DIR}/outside_host
  RESULT_VARIABLE r ERROR_VARIABLE err)
if(r)
  message(FATAL_ERROR "the outside host does not build: ${err}")
endif()
execute_process(COMMAND ${WORK_DIR}/outside_host ${moduledir}
  RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(r)
  message(FATAL_ERROR "the outside host failed: ${r}")
endif()

# render_frame's checksum of temperature at 0.4 equals the checksum of qfx's render of the
# picture render_frame wrote.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${RENDER_FRAME} --write-input ${WORK_DIR}/in.bmp temperature degree=0.4
  OUTPUT_VARIABLE kit RESULT_VARIABLE r)
if(r OR NOT kit MATCHES "checksum ([0-9a-f]+)")
  message(FATAL_ERROR "render_frame failed: ${kit}")
endif()
set(kit_sum ${CMAKE_MATCH_1})
if(NOT kit MATCHES "temperature +Qfx_Dsp_Co_Temperature")
  message(FATAL_ERROR "render_frame did not list the effects: ${kit}")
endif()
execute_process(COMMAND ${QFX} render temperature -i ${WORK_DIR}/in.bmp -o ${WORK_DIR}/out.bmp
  --set degree=0.4 -q RESULT_VARIABLE r ERROR_VARIABLE err)
if(r)
  message(FATAL_ERROR "qfx failed: ${err}")
endif()
execute_process(COMMAND ${RENDER_FRAME} --checksum ${WORK_DIR}/out.bmp OUTPUT_VARIABLE q
  RESULT_VARIABLE r)
if(r OR NOT q MATCHES "checksum ([0-9a-f]+)")
  message(FATAL_ERROR "cannot read qfx's output: ${q}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL kit_sum)
  message(FATAL_ERROR "render_frame gave ${kit_sum}, qfx ${CMAKE_MATCH_1}")
endif()
message("render_frame equals qfx: checksum ${kit_sum}")

# Runs the synthesiser and fails unless it wrote the shipped sound again.
#   cmake -DTOOL=<synthesiser> -DOUT=<file to write> -DSHIPPED=<committed sound> -P same_sound.cmake
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SHIPPED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${OUT} differs from the shipped sound ${SHIPPED}")
endif()

# Brings the firmware build up to date, for the host build and the tests that
# run its images.
#   cmake -DFIRMWARE_DIR=<firmware build directory> -P firmware_build.cmake
if(NOT EXISTS "${FIRMWARE_DIR}/CMakeCache.txt")
  message(FATAL_ERROR "The firmware build in ${FIRMWARE_DIR} is not configured: "
    "run `cmake --preset firmware` first (`make test` does both builds)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${FIRMWARE_DIR}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "The firmware build in ${FIRMWARE_DIR} failed")
endif()

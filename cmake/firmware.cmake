# Flags and the image rule shared by every firmware image.
set(LARKSPUR_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/firmware/larkspur.ld)

add_compile_options(
  -Wall -Wextra -Werror
  -ffunction-sections -fdata-sections
  # There is no C library start-up: the reset handler's copy and zero loops
  # must stay loops, not become memcpy/memset calls.
  -fno-tree-loop-distribute-patterns
  -g
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>
)

# larkspur_image(NAME SOURCES... [LIBS lib...] [KEEP symbol...])
# Links an image with the start-up code and the board's memory layout and
# produces NAME.elf, NAME.bin, NAME.hex, NAME.map and a size report. KEEP
# names functions and data that nothing in the image refers to but that must
# survive the removal of unused sections (test images call them from outside).
function(larkspur_image name)
  cmake_parse_arguments(IMG "" "" "SOURCES;LIBS;KEEP" ${ARGN})
  add_executable(${name} ${IMG_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${LARKSPUR_LINKER_SCRIPT})
  target_link_libraries(${name} PRIVATE startup ${IMG_LIBS})
  target_link_options(${name} PRIVATE
    -T${LARKSPUR_LINKER_SCRIPT}
    -nostartfiles --specs=nano.specs
    -Wl,--gc-sections
    -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map
    -Wl,--print-memory-usage
    -Wl,--fatal-warnings)
  foreach(sym IN LISTS IMG_KEEP)
    target_link_options(${name} PRIVATE -Wl,--undefined=${sym})
  endforeach()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.hex
    COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()

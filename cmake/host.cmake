# Host build: the virtual board, tools and tests.
add_compile_options(-Wall -Wextra -Werror)

# The sanitize preset: every host program and test with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the program with an error.
option(LARKSPUR_SANITIZE "Build the host side with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(LARKSPUR_SANITIZE)
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # GCC's may-be-uninitialised analysis misfires on the instrumented code
  # (inside libstdc++'s std::regex); the host build keeps the warning.
  add_compile_options(${sanitizers} -Wno-maybe-uninitialized)
  add_link_options(${sanitizers})
endif()

set(LARKSPUR_FIRMWARE_DIR "${CMAKE_SOURCE_DIR}/build/firmware" CACHE PATH
    "Build directory of the firmware images")

find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)

# The tests, the benchmark and `make run` use the firmware images: the host
# build brings the firmware build up to date first, so that building the host
# alone never leaves stale images behind.
add_custom_target(firmware_images ALL
  COMMAND ${CMAKE_COMMAND} -DFIRMWARE_DIR=${LARKSPUR_FIRMWARE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/firmware_build.cmake
  COMMENT "Bringing the firmware images up to date"
  USES_TERMINAL
  VERBATIM)

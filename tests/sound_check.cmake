# The build's check of the embedded sound, as a user meets it: a firmware
# build configured with one sound after another, each built up to its sound
# library. A refused sound fails the build with its path, the reason in words
# and the README's sox line; an accepted one builds, with a warning when its
# data are not whole frames or its rate is met only roughly; a path with
# characters that mean something to CMake, the shell or the assembler works.
#   cmake -DSOURCE=<source tree> -DBUILD=<scratch build dir> -P sound_check.cmake
set(seeds ${SOURCE}/tests/fuzz/seeds)
file(STRINGS ${SOURCE}/README.md sox_line REGEX "^sox INPUT ")
if(NOT sox_line)
  message(FATAL_ERROR "no sox line in the README")
endif()

set(odd_dir "${BUILD}/odd \"path\"; $HOME")
file(MAKE_DIRECTORY "${odd_dir}")
file(COPY_FILE ${seeds}/mono16.wav "${odd_dir}/it's #1.wav")

# expect(NAME SOUND OUTCOME FRAGMENT...): configures with SOUND and builds its
# library; OUTCOME is REFUSED, BUILT or NOT_CONFIGURED; every FRAGMENT must
# be in the output, and "-" before a fragment means it must not.
function(expect name sound outcome)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD}/firmware -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
      "-DLARKSPUR_SOUND:FILEPATH=${sound}"
    RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(configured EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD}/firmware --target embedded_sound
      RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  if(NOT configured EQUAL 0)
    set(seen NOT_CONFIGURED)
  elseif(built EQUAL 0)
    set(seen BUILT)
  else()
    set(seen REFUSED)
  endif()
  set(problems "")
  if(NOT seen STREQUAL outcome)
    string(APPEND problems "\n  ${seen}, expected ${outcome}")
  endif()
  # CMake wraps its own messages: compare with every run of blanks as one.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  set(negate OFF)
  foreach(fragment IN LISTS ARGN)
    if(fragment STREQUAL "-")
      set(negate ON)
      continue()
    endif()
    string(FIND "${flat}" "${fragment}" at)
    if(negate AND NOT at EQUAL -1)
      string(APPEND problems "\n  unexpected: ${fragment}")
    elseif(NOT negate AND at EQUAL -1)
      string(APPEND problems "\n  missing: ${fragment}")
    endif()
    set(negate OFF)
  endforeach()
  if(problems)
    message(SEND_ERROR "${name}:${problems}\n--- output ---\n${out}")
  else()
    message(STATUS "${name}: ${seen}")
  endif()
endfunction()

expect(EightBit ${seeds}/mono8.wav REFUSED
  "${seeds}/mono8.wav: the player refuses this sound: 8 bits per sample; the player takes 16-bit PCM"
  "${sox_line}")
expect(FloatingPoint ${seeds}/float.wav REFUSED "floating-point samples; the player takes 16-bit PCM" "${sox_line}")
expect(ListChunkBeforeData ${seeds}/list_chunk_before_data.wav REFUSED
  "a \"LIST\" chunk stands at byte 36; the player takes the data chunk there" "${sox_line}")
expect(DataBeyondTheFile ${seeds}/data_beyond_the_image.wav REFUSED
  "its data chunk claims 256 bytes, but only 6 follow its header")
expect(Accepted ${seeds}/mono16.wav BUILT - "warning" - "refuses")
expect(StereoOddDataAt44100 ${seeds}/stereo_fmt18.wav BUILT
  "stereo_fmt18.wav: warning: its data are 6 bytes, not whole frames of 4 bytes: left and right swap on every other pass"
  "stereo_fmt18.wav: warning: 44100 samples per second play at 41992, 4.8 % slow")
expect(PathOfOddCharacters "${odd_dir}/it's #1.wav" BUILT - "warning" - "refuses")
expect(Missing ${BUILD}/no_such_sound.wav NOT_CONFIGURED "Sound file not found: ${BUILD}/no_such_sound.wav")
expect(Directory ${seeds} NOT_CONFIGURED "The sound is a directory, not a WAV file: ${seeds}")

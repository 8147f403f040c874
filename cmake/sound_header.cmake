# Writes the header that names a sound file and gives its length in bytes,
# for the embedded sound's table and descriptor.
#   cmake -DWAV=<sound file> -DOUT=<header> -P sound_header.cmake
file(SIZE "${WAV}" size)
file(WRITE "${OUT}"
  "/* Generated from ${WAV}. */\n"
  "#define LARKSPUR_SOUND_FILE \"${WAV}\"\n"
  "#define LARKSPUR_SOUND_SIZE ${size}\n")

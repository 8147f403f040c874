/* The embedded sound's table: the sound file byte for byte, closing the
   constant data in flash (the linker script places .sound_table last). */
#include "m32k16b_sound.h"

  .section .sound_table, "a", %progbits
  .balign 4
  .global m32k16b_wav_Table
  .type m32k16b_wav_Table, %object
m32k16b_wav_Table:
  .incbin LARKSPUR_SOUND_FILE
  .size m32k16b_wav_Table, . - m32k16b_wav_Table

// The embedded sound's descriptor, in initialised data. The table behind it
// is the sound file itself, included by the assembler (m32k16b.S).
#include "wave_deck.h"

#include "m32k16b_sound.h"

extern "C" {

extern const uint8_t m32k16b_wav_Table[LARKSPUR_SOUND_SIZE];

ZQ_WAV m32k16b_wav = {m32k16b_wav_Table, sizeof(m32k16b_wav_Table)};

}  // extern "C"

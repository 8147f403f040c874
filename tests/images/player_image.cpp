// Test image for the WAV player: the player module with the codec driver and
// the shipped sound, and a main that sets up the clock tree and idles. The
// tests call the player by symbol, on the shipped sound or on images they
// write into RAM.
#include "system_stm32f4xx.h"

extern "C" {

// Where the image waits once the clock tree is up; the tests start here.
__attribute__((noinline)) void player_idle(void) {
  for (;;) {
  }
}

int main(void) {
  SystemInit();
  player_idle();
}

}  // extern "C"

// Test image for the I2C1 bus master: the clock tree is set up, then main
// idles while the tests call the master's functions by symbol.
#include "system_stm32f4xx.h"

extern "C" int main(void) {
  SystemInit();
  for (;;) {
  }
}

// The board support's own start: the clock tree, then the LEDs, then idle.
// The image that `make run` plays until the application exists, and the one
// that boots on the second emulator.
#include "stm32_zq_led.h"
#include "system_stm32f4xx.h"

int main(void) {
  SystemInit();
  ZQ_Led_Init();
  for (;;) {
  }
}

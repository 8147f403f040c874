// The board's application: bring the clock tree, the LEDs and the codec up,
// then play the embedded sound in an endless loop (green LED) or show that
// the codec did not come up (red LED).
#include "stm32_zq_led.h"
#include "system_stm32f4xx.h"
#include "wave_deck.h"

int main(void) {
  ErrorStatus check;

  SystemInit();
  ZQ_Led_Init();
  check = ZQ_CS43L22_Init();
  if (check == SUCCESS) {
    ZQ_Led_On(LED_GREEN);
    ZQ_CS43L22_PlayWAVLoop(&m32k16b_wav, 70);
  } else {
    ZQ_Led_On(LED_RED);
  }
  // The DMA interrupt carries the playback from here on.
  for (;;) {
  }
}

// Status LEDs: set up as push-pull outputs, switched by single 16-bit stores
// into the port's set or reset half-word, so no other pin of port D moves.
#include "stm32_zq_led.h"

#include "periph/gpio.h"
#include "periph/rcc.h"

static_assert(sizeof(LED_NAME_t) == 1, "LED_NAME_t is one byte");
static_assert(sizeof(LED_STATUS_t) == 1, "LED_STATUS_t is one byte");

extern "C" {

LED_t LED[LED_COUNT] = {
    {LED_GREEN, GPIOD, GPIO_Pin_12, RCC_AHB1Periph_GPIOD, LED_OFF},
    {LED_ORANGE, GPIOD, GPIO_Pin_13, RCC_AHB1Periph_GPIOD, LED_OFF},
    {LED_RED, GPIOD, GPIO_Pin_14, RCC_AHB1Periph_GPIOD, LED_OFF},
    {LED_BLUE, GPIOD, GPIO_Pin_15, RCC_AHB1Periph_GPIOD, LED_OFF},
};

void ZQ_Led_Init(void) {
  GPIO_InitTypeDef GPIO_InitStructure;
  for (uint8_t n = LED_GREEN; n <= LED_BLUE; ++n) {
    const LED_NAME_t led_name = static_cast<LED_NAME_t>(n);
    RCC_AHB1PeriphClockCmd(LED[n].LED_CLK, ENABLE);
    GPIO_InitStructure.GPIO_Pin = LED[n].LED_PIN;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_OUT;
    GPIO_InitStructure.GPIO_OType = GPIO_OType_PP;
    GPIO_InitStructure.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
    GPIO_Init(LED[n].LED_PORT, &GPIO_InitStructure);
    if (LED[n].LED_INIT == LED_OFF) {
      ZQ_Led_Off(led_name);
    } else {
      ZQ_Led_On(led_name);
    }
  }
}

// A name outside the table switches nothing.
void ZQ_Led_On(LED_NAME_t led_name) {
  if (led_name >= LED_COUNT) return;
  LED[led_name].LED_PORT->BSRRL = LED[led_name].LED_PIN;
}

void ZQ_Led_Off(LED_NAME_t led_name) {
  if (led_name >= LED_COUNT) return;
  LED[led_name].LED_PORT->BSRRH = LED[led_name].LED_PIN;
}

}  // extern "C"

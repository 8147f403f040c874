/* The board's four status LEDs on port D, lit when their pin is driven high. */
#ifndef LARKSPUR_STM32_ZQ_LED_H
#define LARKSPUR_STM32_ZQ_LED_H

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One-byte enumerations. In C++ the byte is the fixed underlying type, so that
 * every byte value is a valid LED_NAME_t and the range check of ZQ_Led_On and
 * ZQ_Led_Off cannot be optimised away. */
#ifdef __cplusplus
#define LK_BYTE_ENUM enum : uint8_t
#else
#define LK_BYTE_ENUM enum __attribute__((packed))
#endif

/* Also the index of the LED's entry in the table. */
typedef LK_BYTE_ENUM{LED_GREEN = 0, LED_ORANGE = 1, LED_RED = 2, LED_BLUE = 3} LED_NAME_t;

typedef LK_BYTE_ENUM{LED_OFF = 0, LED_ON = 1} LED_STATUS_t;

typedef struct {
  LED_NAME_t LED_NAME; /* not consulted: the table is indexed by name */
  GPIO_TypeDef *LED_PORT;
  const uint16_t LED_PIN;
  const uint32_t LED_CLK;
  LED_STATUS_t LED_INIT;
} LED_t;

#define LED_COUNT 4

extern LED_t LED[LED_COUNT];

void ZQ_Led_Init(void);
void ZQ_Led_On(LED_NAME_t led_name);
void ZQ_Led_Off(LED_NAME_t led_name);

#ifdef __cplusplus
}
#endif

#endif

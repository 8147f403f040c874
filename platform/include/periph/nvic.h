/* Interrupt enable and priority through the NVIC. */
#ifndef LARKSPUR_PERIPH_NVIC_H
#define LARKSPUR_PERIPH_NVIC_H

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint8_t NVIC_IRQChannel; /* IRQn_Type value */
  uint8_t NVIC_IRQChannelPreemptionPriority;
  uint8_t NVIC_IRQChannelSubPriority;
  uint8_t NVIC_IRQChannelCmd; /* FunctionalState */
} NVIC_InitTypeDef;

/* Enables the IRQ with the priority byte that the pre-emption and
 * sub-priority give under the current priority grouping, or disables it. */
void NVIC_Init(NVIC_InitTypeDef *NVIC_InitStruct);

#ifdef __cplusplus
}
#endif

#endif

/* I2C1 bus master: single-register writes and reads of a device with a
 * 7-bit address, every wait bounded by a poll budget, with bus recovery. */
#ifndef LARKSPUR_STM32_ZQ_I2C1_H
#define LARKSPUR_STM32_ZQ_I2C1_H

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  GPIO_TypeDef *PORT;
  const uint16_t PIN;   /* mask within the port */
  const uint32_t CLK;   /* the port's AHB1 clock-enable mask */
  const uint8_t SOURCE; /* pin number, for the alternate function */
} I2C1_PIN_t;

typedef struct {
  I2C1_PIN_t SCL;
  I2C1_PIN_t SDA;
} I2C1_DEV_t;

extern I2C1_DEV_t I2C1DEV;

/* Sets up clocks, pins and the peripheral on the first call of a run; later
 * calls return at once. */
void ZQ_I2C1_Init(void);
/* `slave_adr` is the 8-bit bus address; bit 0 is replaced by the direction.
 * A read returns the byte (0..255), a write 0; a negative value names the
 * step whose wait ran out (read -1..-7, write -1..-5), after the recovery. */
int16_t ZQ_I2C1_ReadByte(uint8_t slave_adr, uint8_t adr);
int16_t ZQ_I2C1_WriteByte(uint8_t slave_adr, uint8_t adr, uint8_t wert);

/* Internal to the module. */
void P_I2C1_InitI2C(void);
int16_t P_I2C1_timeout(int16_t wert);

#ifdef __cplusplus
}
#endif

#endif

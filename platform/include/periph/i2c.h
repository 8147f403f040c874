/* I2C: master-mode control, data and status of an I2C peripheral. */
#ifndef LARKSPUR_PERIPH_I2C_H
#define LARKSPUR_PERIPH_I2C_H

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t I2C_ClockSpeed; /* SCL frequency in Hz, at most 100 kHz */
  uint16_t I2C_Mode;
  uint16_t I2C_DutyCycle; /* fast mode only: no effect in standard mode */
  uint16_t I2C_OwnAddress1;
  uint16_t I2C_Ack;
  uint16_t I2C_AcknowledgedAddress;
} I2C_InitTypeDef;

#define I2C_Mode_I2C ((uint16_t)0x0000)
#define I2C_DutyCycle_2 ((uint16_t)0xBFFF)
#define I2C_Ack_Enable ((uint16_t)0x0400)
#define I2C_AcknowledgedAddress_7bit ((uint16_t)0x4000)
#define I2C_Direction_Transmitter ((uint8_t)0x00)
#define I2C_Direction_Receiver ((uint8_t)0x01)

/* Status flags of SR1: bit 28 marks the register, the low bits the flag. */
#define I2C_FLAG_SB ((uint32_t)0x10000001)
#define I2C_FLAG_ADDR ((uint32_t)0x10000002)
#define I2C_FLAG_BTF ((uint32_t)0x10000004)
#define I2C_FLAG_RXNE ((uint32_t)0x10000040)
#define I2C_FLAG_TXE ((uint32_t)0x10000080)

/* Reset pulse through the RCC: every register back to its reset value. */
void I2C_DeInit(I2C_TypeDef *I2Cx);
/* Standard-mode timing from the APB1 clock that RCC_GetClocksFreq reports;
 * the peripheral is off while it is programmed and enabled, with the
 * acknowledge setting, at the end. */
void I2C_Init(I2C_TypeDef *I2Cx, I2C_InitTypeDef *I2C_InitStruct);
void I2C_Cmd(I2C_TypeDef *I2Cx, FunctionalState NewState);
void I2C_GenerateSTART(I2C_TypeDef *I2Cx, FunctionalState NewState);
void I2C_GenerateSTOP(I2C_TypeDef *I2Cx, FunctionalState NewState);
void I2C_AcknowledgeConfig(I2C_TypeDef *I2Cx, FunctionalState NewState);
/* Address byte: bit 0 of Address replaced by the direction. */
void I2C_Send7bitAddress(I2C_TypeDef *I2Cx, uint8_t Address, uint8_t I2C_Direction);
void I2C_SendData(I2C_TypeDef *I2Cx, uint8_t Data);
uint8_t I2C_ReceiveData(I2C_TypeDef *I2Cx);
/* SET exactly when the tested status bit is set. */
FlagStatus I2C_GetFlagStatus(I2C_TypeDef *I2Cx, uint32_t I2C_FLAG);
void I2C_SoftwareResetCmd(I2C_TypeDef *I2Cx, FunctionalState NewState);

#ifdef __cplusplus
}
#endif

#endif

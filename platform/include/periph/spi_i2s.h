/* SPI in I2S mode: audio interface set-up, enable, DMA requests, data. */
#ifndef LARKSPUR_PERIPH_SPI_I2S_H
#define LARKSPUR_PERIPH_SPI_I2S_H

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint16_t I2S_Mode;
  uint16_t I2S_Standard;
  uint16_t I2S_DataFormat;
  uint16_t I2S_MCLKOutput;
  uint32_t I2S_AudioFreq; /* frames per second */
  uint16_t I2S_CPOL;
} I2S_InitTypeDef;

#define I2S_Mode_MasterTx ((uint16_t)0x0200)
#define I2S_Standard_Phillips ((uint16_t)0x0000)
#define I2S_DataFormat_16b ((uint16_t)0x0000)
#define I2S_MCLKOutput_Enable ((uint16_t)0x0200)
#define I2S_CPOL_Low ((uint16_t)0x0000)

#define SPI_I2S_DMAReq_Tx ((uint16_t)0x0002)
#define SPI_I2S_FLAG_TXE ((uint16_t)0x0002)

/* Reset pulse through the RCC: every register back to its reset value. */
void SPI_I2S_DeInit(SPI_TypeDef *SPIx);
/* Configures I2S mode and the clock divider for I2S_AudioFreq from the I2S
 * PLL's registers; leaves the interface disabled. */
void I2S_Init(SPI_TypeDef *SPIx, I2S_InitTypeDef *I2S_InitStruct);
void I2S_Cmd(SPI_TypeDef *SPIx, FunctionalState NewState);
void SPI_I2S_DMACmd(SPI_TypeDef *SPIx, uint16_t SPI_I2S_DMAReq, FunctionalState NewState);
void SPI_I2S_SendData(SPI_TypeDef *SPIx, uint16_t Data);
/* SET exactly when the tested status bit is set. */
FlagStatus SPI_I2S_GetFlagStatus(SPI_TypeDef *SPIx, uint16_t SPI_I2S_FLAG);

#ifdef __cplusplus
}
#endif

#endif

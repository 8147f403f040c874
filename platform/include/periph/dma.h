/* DMA streams: set-up, enable, interrupts and flags. */
#ifndef LARKSPUR_PERIPH_DMA_H
#define LARKSPUR_PERIPH_DMA_H

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t DMA_Channel;
  uint32_t DMA_PeripheralBaseAddr;
  uint32_t DMA_Memory0BaseAddr;
  uint32_t DMA_DIR;
  uint32_t DMA_BufferSize; /* items */
  uint32_t DMA_PeripheralInc;
  uint32_t DMA_MemoryInc;
  uint32_t DMA_PeripheralDataSize;
  uint32_t DMA_MemoryDataSize;
  uint32_t DMA_Mode;
  uint32_t DMA_Priority;
  uint32_t DMA_FIFOMode;
  uint32_t DMA_FIFOThreshold;
  uint32_t DMA_MemoryBurst;
  uint32_t DMA_PeripheralBurst;
} DMA_InitTypeDef;

#define DMA_Channel_0 ((uint32_t)0x00000000)
#define DMA_DIR_MemoryToPeripheral ((uint32_t)0x00000040)
#define DMA_PeripheralInc_Disable ((uint32_t)0x00000000)
#define DMA_MemoryInc_Enable ((uint32_t)0x00000400)
#define DMA_PeripheralDataSize_HalfWord ((uint32_t)0x00000800)
#define DMA_MemoryDataSize_HalfWord ((uint32_t)0x00002000)
#define DMA_Mode_Normal ((uint32_t)0x00000000)
#define DMA_Priority_High ((uint32_t)0x00020000)
#define DMA_FIFOMode_Disable ((uint32_t)0x00000000)
#define DMA_FIFOThreshold_1QuarterFull ((uint32_t)0x00000000)
#define DMA_MemoryBurst_Single ((uint32_t)0x00000000)
#define DMA_PeripheralBurst_Single ((uint32_t)0x00000000)

#define DMA_IT_TC ((uint32_t)0x00000010)

/* Stream 7 flags: bit 29 selects HISR/HIFCR, the low bits the flag. */
#define DMA_FLAG_FEIF7 ((uint32_t)0x20400000)
#define DMA_FLAG_DMEIF7 ((uint32_t)0x21000000)
#define DMA_FLAG_TEIF7 ((uint32_t)0x22000000)
#define DMA_FLAG_HTIF7 ((uint32_t)0x24000000)
#define DMA_FLAG_TCIF7 ((uint32_t)0x28000000)

/* Disables the stream, clears its registers and all its flags. */
void DMA_DeInit(DMA_Stream_TypeDef *DMAy_Streamx);
/* Programs CR, FCR, NDTR, PAR and M0AR from the record; the enable bit and
 * the interrupt enables keep their values. */
void DMA_Init(DMA_Stream_TypeDef *DMAy_Streamx, DMA_InitTypeDef *DMA_InitStruct);
void DMA_Cmd(DMA_Stream_TypeDef *DMAy_Streamx, FunctionalState NewState);
/* ENABLE while the stream's enable bit reads 1. */
FunctionalState DMA_GetCmdStatus(DMA_Stream_TypeDef *DMAy_Streamx);
/* Items the stream has still to transfer (NDTR). */
uint16_t DMA_GetCurrDataCounter(DMA_Stream_TypeDef *DMAy_Streamx);
void DMA_ITConfig(DMA_Stream_TypeDef *DMAy_Streamx, uint32_t DMA_IT, FunctionalState NewState);
/* SET exactly when the tested flag is set. */
FlagStatus DMA_GetFlagStatus(DMA_Stream_TypeDef *DMAy_Streamx, uint32_t DMA_FLAG);
void DMA_ClearFlag(DMA_Stream_TypeDef *DMAy_Streamx, uint32_t DMA_FLAG);

#ifdef __cplusplus
}
#endif

#endif

/* Codec driver: the CS43L22 on I2C1 and I2S3, fed from memory by DMA1
 * stream 7. Results are 0 for success. */
#ifndef LARKSPUR_CODEC_PORT_H
#define LARKSPUR_CODEC_PORT_H

#include "periph/dma.h"
#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the I2S PLL (86 MHz I2S clock); before the first EVAL_AUDIO_Init. */
void ZQ_AUDIO_SetI2SClock(void);

/* Volume 0..100 (above 100 counts as 100); AudioFreq in frames per second. */
uint32_t EVAL_AUDIO_Init(uint16_t OutputDevice, uint8_t Volume, uint32_t AudioFreq);
uint32_t EVAL_AUDIO_DeInit(void);
/* De-initialises and initialises again; returns EVAL_AUDIO_Init's result. */
uint32_t ZQ_AUDIO_InitNew(uint16_t OutputDevice, uint8_t Volume, uint32_t AudioFreq);
/* Streams Size bytes of 16-bit samples from pBuffer, in place. */
uint32_t EVAL_AUDIO_Play(uint16_t *pBuffer, uint32_t Size);
/* Cmd 0 pauses, any other value resumes. */
uint32_t EVAL_AUDIO_PauseResume(uint32_t Cmd);
/* Option 2 powers the codec down by register only; any other value also
 * holds it in reset. */
uint32_t EVAL_AUDIO_Stop(uint32_t Option);
uint32_t EVAL_AUDIO_VolumeCtl(uint8_t Volume);
/* Cmd 1 mutes, any other value restores the outputs. */
uint32_t EVAL_AUDIO_Mute(uint32_t Cmd);

/* Arms the stream on one chunk of at most 65,535 half-words (Size in bytes). */
void Audio_MAL_Play(uint32_t Addr, uint32_t Size);

/* Interrupt handlers bound in the vector table. */
void DMA1_Stream7_IRQHandler(void);
void SPI3_IRQHandler(void);

/* Defined by the driver's user. The end-of-buffer callback runs inside the
 * DMA interrupt with the stream disabled; it may call EVAL_AUDIO_Play or
 * EVAL_AUDIO_Stop. */
void EVAL_AUDIO_TransferComplete_CallBack(uint32_t pBuffer, uint32_t Size);
uint16_t EVAL_AUDIO_GetSampleCallBack(void);

/* Stream state, shared by the calls and the transfer-complete interrupt. */
extern uint32_t AudioTotalSize;
extern uint32_t AudioRemSize;
extern uint16_t *CurrentPos;
extern DMA_InitTypeDef DMA_InitStructure;
/* The Power Control 2 byte for outputs on, saved by the power-up. */
extern volatile uint8_t OutputDev;

#ifdef __cplusplus
}
#endif

#endif

/*
 * Programs and watches DMA streams purely through their registers, keeping no state of its own. A
 * stream's address yields its controller and index, which locate the flag registers it shares with
 * other streams. Set a stream up while it is disabled, then start it with DMA_Cmd and follow its
 * flags or remaining count.
 */
#include "periph/dma.h"

#include "register_bits.h"

namespace {

using platform::set_bits;

constexpr uint32_t kEnable = 0x0000'0001;  // SxCR.EN
// SxCR fields that the set-up record programs: CHSEL, MBURST, PBURST, PL,
// MSIZE, PSIZE, MINC, PINC, CIRC, DIR. EN, the interrupt enables and the
// fields the record does not cover keep their values.
constexpr uint32_t kCrRecordFields = 0x0FE3'7FC0;
constexpr uint32_t kCrInterrupts = 0x0000'001E;       // DMEIE, TEIE, HTIE, TCIE
constexpr uint32_t kFcrRecordFields = 0x0000'0007;    // DMDIS, FTH
constexpr uint32_t kFcrErrorInterrupt = 0x0000'0080;  // FEIE
constexpr uint32_t kFcrReset = 0x0000'0021;
constexpr uint32_t kFlagHigh = 0x2000'0000;  // the flag stands in HISR, not LISR
constexpr uint32_t kFlagBits = 0x0F7D'0F7D;
constexpr uint32_t kStreamFlags = 0x3D;  // FEIF, DMEIF, TEIF, HTIF, TCIF of stream 0
constexpr uint32_t kFlagShift[4] = {0, 6, 16, 22};
constexpr uint32_t kDma2Base = AHB1PERIPH_BASE + 0x6400;

DMA_TypeDef *controller(DMA_Stream_TypeDef *stream) {
  const uint32_t addr = reinterpret_cast<uint32_t>(stream);
  return reinterpret_cast<DMA_TypeDef *>(addr >= kDma2Base ? kDma2Base : DMA1_BASE);
}

uint32_t stream_index(DMA_Stream_TypeDef *stream) {
  const uint32_t addr = reinterpret_cast<uint32_t>(stream);
  // Stream register blocks lie 0x18 bytes apart, starting 0x10 after the controller's base: offset
  // 0x88 gives (0x88 - 0x10) / 0x18 = 5.
  return (addr - reinterpret_cast<uint32_t>(controller(stream)) - 0x10) / 0x18;
}

}  // namespace

extern "C" {

void DMA_DeInit(DMA_Stream_TypeDef *DMAy_Streamx) {
  DMAy_Streamx->CR &= ~kEnable;
  DMAy_Streamx->CR = 0;
  DMAy_Streamx->NDTR = 0;
  DMAy_Streamx->PAR = 0;
  DMAy_Streamx->M0AR = 0;
  DMAy_Streamx->M1AR = 0;
  DMAy_Streamx->FCR = kFcrReset;
  const uint32_t index = stream_index(DMAy_Streamx);
  // Streams 4 to 7 repeat the layout of 0 to 3 in the high register: stream 5 gets 0x3D << 6 =
  // 0xF40 in HIFCR.
  const uint32_t flags = kStreamFlags << kFlagShift[index & 3];
  DMA_TypeDef *dma = controller(DMAy_Streamx);
  if (index < 4) {
    dma->LIFCR = flags;
  } else {
    dma->HIFCR = flags;
  }
}

// The hardware accepts these settings only while EN is 0. Record values are ORed in unmasked, so
// each must stay within its field; M1AR is left alone.
void DMA_Init(DMA_Stream_TypeDef *DMAy_Streamx, DMA_InitTypeDef *DMA_InitStruct) {
  DMAy_Streamx->CR = (DMAy_Streamx->CR & ~kCrRecordFields) | DMA_InitStruct->DMA_Channel | DMA_InitStruct->DMA_DIR |
                     DMA_InitStruct->DMA_PeripheralInc | DMA_InitStruct->DMA_MemoryInc |
                     DMA_InitStruct->DMA_PeripheralDataSize | DMA_InitStruct->DMA_MemoryDataSize |
                     DMA_InitStruct->DMA_Mode | DMA_InitStruct->DMA_Priority | DMA_InitStruct->DMA_MemoryBurst |
                     DMA_InitStruct->DMA_PeripheralBurst;
  DMAy_Streamx->FCR = (DMAy_Streamx->FCR & ~kFcrRecordFields) | DMA_InitStruct->DMA_FIFOMode |
                      DMA_InitStruct->DMA_FIFOThreshold;
  DMAy_Streamx->NDTR = DMA_InitStruct->DMA_BufferSize;
  DMAy_Streamx->PAR = DMA_InitStruct->DMA_PeripheralBaseAddr;
  DMAy_Streamx->M0AR = DMA_InitStruct->DMA_Memory0BaseAddr;
}

void DMA_Cmd(DMA_Stream_TypeDef *DMAy_Streamx, FunctionalState NewState) {
  set_bits(DMAy_Streamx->CR, kEnable, NewState);
}

FunctionalState DMA_GetCmdStatus(DMA_Stream_TypeDef *DMAy_Streamx) {
  return (DMAy_Streamx->CR & kEnable) != 0 ? ENABLE : DISABLE;
}

uint16_t DMA_GetCurrDataCounter(DMA_Stream_TypeDef *DMAy_Streamx) { return static_cast<uint16_t>(DMAy_Streamx->NDTR); }

// FEIE sits in FCR, the other enables in CR: 0x90 changes bit 7 of FCR and bit 4 of CR.
void DMA_ITConfig(DMA_Stream_TypeDef *DMAy_Streamx, uint32_t DMA_IT, FunctionalState NewState) {
  if (DMA_IT & kFcrErrorInterrupt) set_bits(DMAy_Streamx->FCR, kFcrErrorInterrupt, NewState);
  const uint32_t cr_bits = DMA_IT & kCrInterrupts;
  if (cr_bits != 0) set_bits(DMAy_Streamx->CR, cr_bits, NewState);
}

// DMA_FLAG carries the stream's bit position and register half, while the pointer only selects the
// controller, so the two must match. One standing flag among several gives SET.
FlagStatus DMA_GetFlagStatus(DMA_Stream_TypeDef *DMAy_Streamx, uint32_t DMA_FLAG) {
  DMA_TypeDef *dma = controller(DMAy_Streamx);
  const uint32_t status = (DMA_FLAG & kFlagHigh) ? dma->HISR : dma->LISR;
  return (status & DMA_FLAG & kFlagBits) != 0 ? SET : RESET;
}

void DMA_ClearFlag(DMA_Stream_TypeDef *DMAy_Streamx, uint32_t DMA_FLAG) {
  DMA_TypeDef *dma = controller(DMAy_Streamx);
  if (DMA_FLAG & kFlagHigh) {
    // Writing 1 clears a flag and 0 leaves it, so no read is needed.
    dma->HIFCR = DMA_FLAG & kFlagBits;
  } else {
    dma->LIFCR = DMA_FLAG & kFlagBits;
  }
}

}  // extern "C"

// Test image for the audio stream hardware: I2S3 clocked by the I2S PLL, fed
// by DMA1 stream 7, whose transfer-complete interrupt re-arms the chunks of a
// buffer. The set-up goes through the library calls, as the codec driver's
// does; the tests call the library calls themselves by name as well.
#include <stdint.h>

#include "periph/dma.h"
#include "periph/nvic.h"
#include "periph/rcc.h"
#include "periph/spi_i2s.h"
#include "system_stm32f4xx.h"

// A buffer of samples in flash: sample i is (i * 40503 + 0x1234) mod 65536,
// so any 65,536 consecutive samples differ from one another.
__asm__(
    "  .section .rodata.stream_flash_buf, \"a\"\n"
    "  .global stream_flash_buf\n"
    "  .type stream_flash_buf, %object\n"
    "  .balign 4\n"
    "stream_flash_buf:\n"
    "  .set lk_i, 0\n"
    "  .rept 451396\n"
    "  .hword (lk_i * 40503 + 0x1234) & 0xFFFF\n"
    "  .set lk_i, lk_i + 1\n"
    "  .endr\n"
    "  .size stream_flash_buf, . - stream_flash_buf\n"
    "  .text\n");

namespace {

constexpr uint32_t kMaxChunk = 0xFFFF;
constexpr uint32_t kRccCfgrI2sSrc = 0x0080'0000;
constexpr uint32_t kPllI2sCfg = 0x3000'4080;  // R 3, N 258
constexpr uint32_t kPllI2sOn = 0x0400'0000;
constexpr uint32_t kPllI2sReady = 0x0800'0000;
constexpr uint16_t kI2sEnable = 0x0400;

}  // namespace

extern "C" {

extern const uint16_t stream_flash_buf[451396];

uint16_t stream_ram_buf[512];

// Scratch for set-up records that the tests fill and hand to the library.
uint32_t stream_record[16];

// The stream: the buffer being played, the first half-word of the next chunk
// and how many remain beyond the chunk in flight.
DMA_InitTypeDef stream_dma;
uint16_t *stream_base;
uint32_t stream_total;
uint16_t *stream_pos;
uint32_t stream_rem;
uint32_t stream_loop;  // restart the buffer at its end
volatile uint32_t stream_tc_events;
volatile uint32_t stream_buffers_done;

void stream_clock_init(void) {
  RCC->CFGR &= ~kRccCfgrI2sSrc;
  RCC->PLLI2SCFGR = kPllI2sCfg;
  RCC->CR |= kPllI2sOn;
  while ((RCC->CR & kPllI2sReady) == 0) {
  }
}

void stream_i2s_init(uint32_t freq) {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_SPI3, ENABLE);
  SPI_I2S_DeInit(SPI3);
  I2S_InitTypeDef init;
  init.I2S_Mode = I2S_Mode_MasterTx;
  init.I2S_Standard = I2S_Standard_Phillips;
  init.I2S_DataFormat = I2S_DataFormat_16b;
  init.I2S_MCLKOutput = I2S_MCLKOutput_Enable;
  init.I2S_AudioFreq = freq;
  init.I2S_CPOL = I2S_CPOL_Low;
  I2S_Init(SPI3, &init);
}

void stream_dma_init(void) {
  RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_DMA1, ENABLE);
  DMA_Cmd(DMA1_Stream7, DISABLE);
  DMA_DeInit(DMA1_Stream7);
  stream_dma.DMA_Channel = DMA_Channel_0;
  stream_dma.DMA_PeripheralBaseAddr = reinterpret_cast<uint32_t>(&SPI3->DR);
  stream_dma.DMA_Memory0BaseAddr = 0;
  stream_dma.DMA_DIR = DMA_DIR_MemoryToPeripheral;
  stream_dma.DMA_BufferSize = 0xFFFE;
  stream_dma.DMA_PeripheralInc = DMA_PeripheralInc_Disable;
  stream_dma.DMA_MemoryInc = DMA_MemoryInc_Enable;
  stream_dma.DMA_PeripheralDataSize = DMA_PeripheralDataSize_HalfWord;
  stream_dma.DMA_MemoryDataSize = DMA_MemoryDataSize_HalfWord;
  stream_dma.DMA_Mode = DMA_Mode_Normal;
  stream_dma.DMA_Priority = DMA_Priority_High;
  stream_dma.DMA_FIFOMode = DMA_FIFOMode_Disable;
  stream_dma.DMA_FIFOThreshold = DMA_FIFOThreshold_1QuarterFull;
  stream_dma.DMA_MemoryBurst = DMA_MemoryBurst_Single;
  stream_dma.DMA_PeripheralBurst = DMA_PeripheralBurst_Single;
  DMA_Init(DMA1_Stream7, &stream_dma);
  DMA_ITConfig(DMA1_Stream7, DMA_IT_TC, ENABLE);
  NVIC_InitTypeDef nvic;
  nvic.NVIC_IRQChannel = DMA1_Stream7_IRQn;
  nvic.NVIC_IRQChannelPreemptionPriority = 0;
  nvic.NVIC_IRQChannelSubPriority = 0;
  nvic.NVIC_IRQChannelCmd = ENABLE;
  NVIC_Init(&nvic);
  SPI_I2S_DMACmd(SPI3, SPI_I2S_DMAReq_Tx, ENABLE);
}

static void stream_arm(uint16_t *addr, uint32_t halfwords) {
  stream_dma.DMA_Memory0BaseAddr = reinterpret_cast<uint32_t>(addr);
  stream_dma.DMA_BufferSize = halfwords;
  DMA_Init(DMA1_Stream7, &stream_dma);
  DMA_Cmd(DMA1_Stream7, ENABLE);
}

// Starts a buffer of `halfwords` samples: the first chunk now, the rest from
// the interrupt. The stream state is set before the stream starts.
void stream_play(uint16_t *buffer, uint32_t halfwords) {
  const uint32_t first = halfwords < kMaxChunk ? halfwords : kMaxChunk;
  stream_base = buffer;
  stream_total = halfwords;
  stream_rem = halfwords - first;
  stream_pos = buffer + first;
  stream_arm(buffer, first);
  if ((SPI3->I2SCFGR & kI2sEnable) == 0) I2S_Cmd(SPI3, ENABLE);
}

void DMA1_Stream7_IRQHandler(void) {
  if (DMA_GetFlagStatus(DMA1_Stream7, DMA_FLAG_TCIF7) == RESET) return;
  ++stream_tc_events;
  if (stream_rem != 0) {
    while (DMA_GetCmdStatus(DMA1_Stream7) != DISABLE) {
    }
    DMA_ClearFlag(DMA1_Stream7, DMA_FLAG_TCIF7);
    const uint32_t chunk = stream_rem < kMaxChunk ? stream_rem : kMaxChunk;
    stream_arm(stream_pos, chunk);
    stream_pos += chunk;
    stream_rem -= chunk;
    return;
  }
  DMA_Cmd(DMA1_Stream7, DISABLE);
  DMA_ClearFlag(DMA1_Stream7, DMA_FLAG_TCIF7);
  ++stream_buffers_done;
  if (stream_loop) stream_play(stream_base, stream_total);
}

// Where the image waits once the clock tree is up; the tests start here.
__attribute__((noinline)) void stream_idle(void) {
  for (;;) {
  }
}

int main(void) {
  SystemInit();
  stream_idle();
}

}  // extern "C"

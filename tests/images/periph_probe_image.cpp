// Probes of the peripherals' modes: `periph_probe(n)` sets one mode up with
// plain register writes and returns what it saw, or the board stops it where
// it refuses the mode. The test calls each probe on a freshly booted board.
#include <stdint.h>

#include "periph_probe.h"
#include "stm32_zq_i2c1.h"
#include "stm32f4xx.h"

namespace {

constexpr uint32_t kDmaEn = 1u << 0, kTcie = 1u << 4, kM2p = 1u << 6, kCirc = 1u << 8, kMinc = 1u << 10,
                   kPsize16 = 1u << 11, kMsize32 = 2u << 13, kDbm = 1u << 18, kMburst4 = 1u << 23;
constexpr uint32_t kDmdis = 1u << 2;
constexpr uint32_t kTcif7 = 1u << 27, kHtif7 = 1u << 26;
constexpr uint16_t kTxdmaen = 1u << 1, kTxeie = 1u << 7;
constexpr uint16_t kI2smod = 1u << 11, kI2se = 1u << 10, kMasterTx = 2u << 8, kSlaveTx = 0, kDatlen24 = 1u << 1,
                   kPcm = 3u << 4;
constexpr uint16_t kMckoe = 1u << 9;
constexpr uint8_t kCodec = 0x94;

uint16_t samples[16];

DMA_Stream_TypeDef *stream(int n) { return reinterpret_cast<DMA_Stream_TypeDef *>(DMA1_BASE + 0x10 + 0x18 * n); }

void i2s_clock() {
  RCC->PLLI2SCFGR = 0x3000'4080;  // N 258, R 3
  RCC->CR |= 1u << 26;
  while ((RCC->CR & (1u << 27)) == 0) {
  }
}

// I2S3 as master transmitter with `cfg` added, its DMA request on, not enabled.
void i2s3(uint16_t cfg, uint16_t pr = kMckoe | 6) {
  RCC->APB1ENR |= 1u << 15;
  i2s_clock();
  SPI3->I2SPR = pr;
  SPI3->I2SCFGR = static_cast<uint16_t>(kI2smod | cfg);
  SPI3->CR2 = kTxdmaen;
}

// A stream on SPI3's data register with `cr` and `fcr` and `n` samples.
DMA_Stream_TypeDef *set_up(int n_stream, uint32_t cr, uint32_t fcr, uint32_t n) {
  RCC->AHB1ENR |= 1u << 21;
  DMA_Stream_TypeDef *s = stream(n_stream);
  s->PAR = reinterpret_cast<uint32_t>(&SPI3->DR);
  s->M0AR = reinterpret_cast<uint32_t>(samples);
  s->M1AR = reinterpret_cast<uint32_t>(samples + 8);
  s->NDTR = n;
  s->FCR = fcr;
  s->CR = cr;
  return s;
}

void arm(int n_stream, uint32_t cr, uint32_t fcr, uint32_t n) { set_up(n_stream, cr, fcr, n)->CR = cr | kDmaEn; }

void wait_disabled() {
  while (DMA1_Stream7->CR & kDmaEn) {
  }
}

// The codec out of reset (PD4 an output driving high) and I2C1 up.
void codec_up() {
  RCC->AHB1ENR |= 1u << 3;
  GPIOD->BSRRL = 1u << 4;
  GPIOD->MODER = (GPIOD->MODER & ~(3u << 8)) | (1u << 8);
  ZQ_I2C1_Init();
}

// The codec powered up with `interface` against I2S3 sending Philips frames
// with I2SPR `pr`, its master clock on PC7 at `pc7_af`.
uint32_t codec_plays(uint8_t interface, uint32_t pc7_af, uint16_t pr = kMckoe | 6) {
  codec_up();
  RCC->AHB1ENR |= 1u << 2;
  GPIOC->AFR[0] = (GPIOC->AFR[0] & ~(0xFu << 28)) | (pc7_af << 28);
  GPIOC->MODER = (GPIOC->MODER & ~(3u << 14)) | (2u << 14);
  ZQ_I2C1_WriteByte(kCodec, 0x05, 0x81);
  ZQ_I2C1_WriteByte(kCodec, 0x06, interface);
  ZQ_I2C1_WriteByte(kCodec, 0x02, 0x9E);
  i2s3(kMasterTx, pr);
  SPI3->I2SCFGR |= kI2se;
  return 1;
}

uint32_t probe(uint32_t n) {
  const uint32_t m2p16 = kM2p | kMinc | kPsize16 | (1u << 13);
  switch (n) {
    case kCircular:
      i2s3(kMasterTx);
      arm(7, m2p16 | kCirc, 0x21, 4);
      return 0;
    case kDoubleBuffer:
      i2s3(kMasterTx);
      arm(7, m2p16 | kDbm, 0x21, 4);
      return 0;
    case kFifo:
      i2s3(kMasterTx);
      arm(7, m2p16, 0x21 | kDmdis, 4);
      return 0;
    case kMemoryToMemory: arm(7, (2u << 6) | kMinc | kPsize16, 0x21, 4); return 0;
    case kPeripheralToMemory: arm(7, kMinc | kPsize16, 0x21, 4); return 0;
    case kOtherStream:
      i2s3(kMasterTx);
      arm(5, m2p16, 0x21, 4);
      return 0;
    case kOtherChannel:
      i2s3(kMasterTx);
      arm(7, m2p16 | (1u << 25), 0x21, 4);
      return 0;
    case kEnableWithTcifSet:
    case kEnableWithHtifSet:
      // A chunk to its end, then the next one armed with only HTIF cleared or only TCIF.
      i2s3(kMasterTx);
      arm(7, m2p16, 0x21, 4);
      SPI3->I2SCFGR |= kI2se;
      wait_disabled();
      DMA1->HIFCR = n == kEnableWithTcifSet ? kHtif7 : kTcif7;
      DMA1_Stream7->NDTR = 4;
      DMA1_Stream7->CR |= kDmaEn;
      wait_disabled();
      return DMA1_Stream7->NDTR | ((DMA1->HISR & (kTcif7 | kHtif7)) ? 0x10000u : 0);
    case kDisableWaitsForTheItemInFlight: {
      // The enable moves one sample into the idle transmitter's buffer at
      // once, and the disable follows it straight away. APB1 at 1 MHz makes
      // the item's write last long enough to poll.
      RCC->CFGR |= 7u << 10;
      i2s3(kMasterTx);
      DMA_Stream_TypeDef *s = set_up(7, m2p16 | kTcie, 0x21, 4);
      s->CR = m2p16 | kTcie | kDmaEn;
      s->CR = m2p16 | kTcie;
      uint32_t polls = 0;
      while (DMA1_Stream7->CR & kDmaEn) ++polls;
      return polls | (DMA1_Stream7->NDTR << 16) | ((DMA1->HISR & kTcif7) ? 1u << 31 : 0);
    }
    case kDirectModeForcesSizes:
      i2s3(kMasterTx);
      arm(7, kM2p | kMinc | kPsize16 | kMsize32 | kMburst4 | (1u << 21), 0x21, 4);
      return DMA1_Stream7->CR;
    case kSpiMode:
      RCC->APB1ENR |= 1u << 15;
      SPI3->CR1 = (1u << 6) | (1u << 2);
      return 0;
    case kI2sSlave:
      i2s3(kSlaveTx);
      SPI3->I2SCFGR |= kI2se;
      return 0;
    case kI2s24Bit:
      i2s3(kMasterTx | kDatlen24);
      SPI3->I2SCFGR |= kI2se;
      return 0;
    case kI2sPcm:
      i2s3(kMasterTx | kPcm);
      SPI3->I2SCFGR |= kI2se;
      return 0;
    case kI2sTxeInterrupt:
      i2s3(kMasterTx);
      SPI3->CR2 = kTxeie;
      return 0;
    case kSmbus:
      RCC->APB1ENR |= 1u << 21;
      I2C1->CR1 = 1u << 1;
      return 0;
    case kGeneralCall:
      RCC->APB1ENR |= 1u << 21;
      I2C1->CR1 = 1u << 6;
      return 0;
    case kI2cEventInterrupt:
      RCC->APB1ENR |= 1u << 21;
      I2C1->CR2 = (1u << 9) | 42;
      return 0;
    case kTooFewWaitStates:
    case kEnoughWaitStates:
      // HSI / 16 * 336 / 2 = 168 MHz.
      RCC->PLLCFGR = 16 | (336u << 6);
      RCC->CR |= 1u << 24;
      while ((RCC->CR & (1u << 25)) == 0) {
      }
      FLASH->ACR = n == kTooFewWaitStates ? 4 : 5;
      RCC->CFGR = (RCC->CFGR & ~3u) | 2u;
      while ((RCC->CFGR & 0xCu) != 0x8u) {
      }
      return 1;
    case kResetLineAnInput: {
      // PD4's output bit high while the pin is an input: the chip stays in reset.
      RCC->AHB1ENR |= 1u << 3;
      GPIOD->BSRRL = 1u << 4;
      ZQ_I2C1_Init();
      const uint32_t held = static_cast<uint16_t>(ZQ_I2C1_ReadByte(kCodec, 0x01));
      GPIOD->MODER = (GPIOD->MODER & ~(3u << 8)) | (1u << 8);
      return held | (static_cast<uint32_t>(ZQ_I2C1_ReadByte(kCodec, 0x01)) << 16);
    }
    case kNoMasterClock: return codec_plays(0x04, 0);
    case kCodecMaster: return codec_plays(0x84, 6);
    case kCodecLeftJustified: return codec_plays(0x00, 6);
    case kCodecDsp: return codec_plays(0x14, 6);
    case kImageInterface:
      codec_plays(0x04, 6);
      return static_cast<uint32_t>(ZQ_I2C1_WriteByte(kCodec, 0x1F, 0x0F));  // tone control, not modelled
    case kMasterClockOutputOff: return codec_plays(0x04, 6, 6);
    default: return 0xFFFF'FFFF;
  }
}

}  // namespace

extern "C" {

uint32_t periph_probe(uint32_t n) { return probe(n); }

__attribute__((noinline)) void periph_probe_idle(void) {
  for (;;) {
  }
}

int main(void) {
  for (uint32_t i = 0; i < 16; ++i) samples[i] = static_cast<uint16_t>(0x1111 * i);
  periph_probe_idle();
}

}  // extern "C"

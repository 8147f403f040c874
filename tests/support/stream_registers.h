// The registers of the sample stream that the tests look at: SPI3 in I2S
// mode, DMA1 stream 7 and its flags, and IRQ 47, at the models' offsets.
#pragma once

#include <cstdint>

#include "vboard/models/dma.h"
#include "vboard/models/nvic.h"
#include "vboard/models/spi_i2s.h"

namespace larkspur_test {

struct StreamRegisters {
  static constexpr uint32_t kSpi3 = vboard::SpiI2s::kBase3, kDma1 = vboard::Dma::kBase1,
                            kStream7 = kDma1 + vboard::Dma::stream_offset(7);
  static constexpr uint32_t kHisr = kDma1 + vboard::Dma::HISR;
  // Stream registers, from the stream's base.
  static constexpr uint32_t CR = vboard::Dma::SxCR, NDTR = vboard::Dma::SxNDTR, PAR = vboard::Dma::SxPAR,
                            M0AR = vboard::Dma::SxM0AR, M1AR = vboard::Dma::SxM1AR, FCR = vboard::Dma::SxFCR;
  static constexpr uint32_t kEn = 1, kTcie = 1u << 4;
  // SPI3 registers, from its base.
  static constexpr uint32_t SPI_CR2 = vboard::SpiI2s::CR2, SPI_SR = vboard::SpiI2s::SR,
                            I2SCFGR = vboard::SpiI2s::I2SCFGR, I2SPR = vboard::SpiI2s::I2SPR;
  static constexpr uint32_t kTxDmaEn = 1u << 1, kI2sEnable = 1u << 10;
  // Stream 7's flags in HISR.
  static constexpr uint32_t kTcif7 = 1u << 27, kHtif7 = 1u << 26, kTeif7 = 1u << 25, kDmeif7 = 1u << 24,
                            kFeif7 = 1u << 22;
  static constexpr uint32_t kStream7Flags = kTcif7 | kHtif7 | kTeif7 | kDmeif7 | kFeif7;
  static constexpr int kIrq = 47;
  static constexpr uint32_t kIser1 = vboard::Nvic::kBase + 0x004, kIcer1 = vboard::Nvic::kBase + 0x084,
                            kIspr1 = vboard::Nvic::kBase + 0x104;
};

}  // namespace larkspur_test

#include "periph/spi_i2s.h"

#include "i2s_clock.h"
#include "register_bits.h"

#include "periph/rcc.h"

namespace {

using platform::set_bits;

constexpr uint16_t kI2sEnable = 0x0400;  // I2SCFGR.I2SE
constexpr uint16_t kI2sMode = 0x0800;    // I2SCFGR.I2SMOD
constexpr uint16_t kChannel32 = 0x0001;  // I2SCFGR.CHLEN
// Every configuration bit of I2SCFGR: CHLEN, DATLEN, CKPOL, I2SSTD, PCMSYNC, I2SCFG, I2SE, I2SMOD.
constexpr uint16_t kI2sCfgBits = 0x0FBF;

}  // namespace

extern "C" {

void SPI_I2S_DeInit(SPI_TypeDef *SPIx) {
  if (SPIx == SPI3) {
    platform::pulse_apb1_reset(RCC_APB1Periph_SPI3);
  }
}

void I2S_Init(SPI_TypeDef *SPIx, I2S_InitTypeDef *I2S_InitStruct) {
  // Prescaler D = 2 * I2SDIV + ODD, chosen to the nearest whole number by the
  // first decimal digit of the exact quotient. With the master clock on, a
  // frame takes 256 I2S clocks per D; without it, one bit clock per channel
  // bit, two clocks per D.
  const uint32_t freq = I2S_InitStruct->I2S_AudioFreq;
  const bool mclk = I2S_InitStruct->I2S_MCLKOutput == I2S_MCLKOutput_Enable;
  // A rate of 0 reads no register and gets the lower limit.
  uint32_t clock = 0;
  if (freq != 0) {
    const uint32_t pllcfgr = RCC->PLLCFGR;
    clock = platform::i2s_pll_hz(pllcfgr, RCC->PLLI2SCFGR, HSE_VALUE, HSI_VALUE);
  }
  const uint32_t clocks_per_d = mclk ? 256 : ((I2S_InitStruct->I2S_DataFormat & kChannel32) ? 64 : 32);
  const uint32_t d = platform::i2s_prescaler(clock, clocks_per_d, freq);
  const uint32_t div = d >> 1, odd = d & 1;
  SPIx->I2SPR = static_cast<uint16_t>(div | (odd << 8) | (mclk ? I2S_MCLKOutput_Enable : 0));
  SPIx->I2SCFGR = static_cast<uint16_t>((SPIx->I2SCFGR & ~kI2sCfgBits) | kI2sMode | I2S_InitStruct->I2S_Mode |
                                        I2S_InitStruct->I2S_Standard | I2S_InitStruct->I2S_DataFormat |
                                        I2S_InitStruct->I2S_CPOL);
}

void I2S_Cmd(SPI_TypeDef *SPIx, FunctionalState NewState) { set_bits(SPIx->I2SCFGR, kI2sEnable, NewState); }

void SPI_I2S_DMACmd(SPI_TypeDef *SPIx, uint16_t SPI_I2S_DMAReq, FunctionalState NewState) {
  set_bits(SPIx->CR2, SPI_I2S_DMAReq, NewState);
}

void SPI_I2S_SendData(SPI_TypeDef *SPIx, uint16_t Data) { SPIx->DR = Data; }

FlagStatus SPI_I2S_GetFlagStatus(SPI_TypeDef *SPIx, uint16_t SPI_I2S_FLAG) {
  return (SPIx->SR & SPI_I2S_FLAG) != 0 ? SET : RESET;
}

}  // extern "C"

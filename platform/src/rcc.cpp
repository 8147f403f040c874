/*
 * Switches peripheral clocks and APB1 resets, and derives the bus frequencies from the current RCC
 * registers. A reset asserted with ENABLE holds until a second call with DISABLE.
 */
#include "periph/rcc.h"

#include "register_bits.h"

namespace {

using platform::set_bits;

// Shift that a bus prescaler field selects.
constexpr uint8_t kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr uint8_t kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};

}  // namespace

extern "C" {

void RCC_AHB1PeriphClockCmd(uint32_t RCC_AHB1Periph, FunctionalState NewState) {
  set_bits(RCC->AHB1ENR, RCC_AHB1Periph, NewState);
}

void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState) {
  set_bits(RCC->APB1ENR, RCC_APB1Periph, NewState);
}

void RCC_APB1PeriphResetCmd(uint32_t RCC_APB1Periph, FunctionalState NewState) {
  set_bits(RCC->APB1RSTR, RCC_APB1Periph, NewState);
}

void RCC_GetClocksFreq(RCC_ClocksTypeDef *RCC_Clocks) {
  const uint32_t cfgr = RCC->CFGR;
  uint32_t sysclk;
  switch ((cfgr >> 2) & 0x3) {
    case 1: sysclk = HSE_VALUE; break;
    case 2: {
      const uint32_t pllcfgr = RCC->PLLCFGR;
      const uint32_t source = (pllcfgr & (1u << 22)) ? HSE_VALUE : HSI_VALUE;
      const uint32_t m = pllcfgr & 0x3F;
      const uint32_t n = (pllcfgr >> 6) & 0x1FF;
      const uint32_t p = (((pllcfgr >> 16) & 0x3) + 1) * 2;
      // Dividing by M first keeps the product within 32 bits: 25 MHz with M 25, N 336 and P 2
      // gives 1 MHz * 336 / 2 = 168 MHz.
      sysclk = (m == 0) ? 0 : (source / m) * n / p;
      break;
    }
    default: sysclk = HSI_VALUE; break;
  }
  const uint32_t hclk = sysclk >> kAhbShift[(cfgr >> 4) & 0xF];
  RCC_Clocks->SYSCLK_Frequency = sysclk;
  RCC_Clocks->HCLK_Frequency = hclk;
  RCC_Clocks->PCLK1_Frequency = hclk >> kApbShift[(cfgr >> 10) & 0x7];
  RCC_Clocks->PCLK2_Frequency = hclk >> kApbShift[(cfgr >> 13) & 0x7];
}

}  // extern "C"

// The arithmetic of I2S_Init without its register accesses: the I2S PLL's
// output and the prescaler chosen for a rate. The build's check of the
// embedded sound, a host program, reckons with this same code.
#pragma once

#include <stdint.h>

namespace platform {

constexpr uint32_t kPllSourceHse = 1u << 22;  // RCC PLLCFGR.PLLSRC
constexpr uint32_t kI2sDivMin = 2, kI2sDivMax = 255;

// The I2S PLL's output as PLLCFGR and PLLI2SCFGR program it: the main PLL's
// input (its source over M, whichever oscillator that is) times N over R; 0
// with M or R 0. In 32 bits without a wider product: with the input
// q * R + rest, the output is q * N + rest * N / R exactly (rest * N is below
// 7 * 511), which equals the 64-bit quotient for every register content whose
// result fits in 32 bits, every setting the manual allows among them.
constexpr uint32_t i2s_pll_hz(uint32_t pllcfgr, uint32_t plli2scfgr, uint32_t hse_hz, uint32_t hsi_hz) {
  const uint32_t m = pllcfgr & 0x3F;
  const uint32_t n = (plli2scfgr >> 6) & 0x1FF;
  const uint32_t r = (plli2scfgr >> 28) & 0x7;
  if (m == 0 || r == 0) return 0;
  const uint32_t input = ((pllcfgr & kPllSourceHse) ? hse_hz : hsi_hz) / m;
  return input / r * n + input % r * n / r;
}

// The prescaler D = 2 * I2SDIV + ODD for `freq` frames per second, a frame
// taking `clocks_per_d` I2S clocks per unit of D: the quotient rounded to the
// nearest whole number by its first decimal digit, each division truncating.
// A rate that the divider cannot reach (I2SDIV outside 2..255) gets D = 4.
constexpr uint32_t i2s_prescaler(uint32_t clock_hz, uint32_t clocks_per_d, uint32_t freq) {
  if (freq == 0) return 2 * kI2sDivMin;
  const uint32_t tenths = (clock_hz / clocks_per_d) * 10 / freq;
  const uint32_t d = (tenths + 5) / 10;
  return (d >> 1) < kI2sDivMin || (d >> 1) > kI2sDivMax ? 2 * kI2sDivMin : d;
}

}  // namespace platform

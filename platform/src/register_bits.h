// Helpers of the peripheral library: register fields and reset pulses.
#pragma once

#include "periph/rcc.h"
#include "stm32f4xx.h"

namespace platform {

// Sets or clears the bits of `mask` with one read and one write.
template <class T>
void set_bits(volatile T &reg, T mask, FunctionalState state) {
  if (state != DISABLE) {
    reg = static_cast<T>(reg | mask);
  } else {
    reg = static_cast<T>(reg & static_cast<T>(~mask));
  }
}

// Holds an APB1 peripheral in reset and releases it: every register back to
// its reset value.
inline void pulse_apb1_reset(uint32_t periph) {
  RCC_APB1PeriphResetCmd(periph, ENABLE);
  RCC_APB1PeriphResetCmd(periph, DISABLE);
}

}  // namespace platform

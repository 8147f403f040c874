// Helpers of the peripheral library for register fields.
#pragma once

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

}  // namespace platform

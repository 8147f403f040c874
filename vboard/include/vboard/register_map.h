// The models decode the register offsets and base addresses of the device
// header's register map: one map for the firmware and the board.
#pragma once

#include <cstddef>

#include "stm32f4xx_regs.h"

// `name = offsetof(type, name)`, for a model's list of register offsets.
#define VBOARD_REG(type, name) name = static_cast<uint32_t>(offsetof(type, name))

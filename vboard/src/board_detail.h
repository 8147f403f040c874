// What the board's own source files share: the memory map of the regions
// the bus serves, and small helpers.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "vboard/board.h"

namespace vboard::detail {

constexpr uint32_t kPeriphBase = 0x4000'0000, kPeriphSize = 0x0008'0000;  // APB1, APB2 and AHB1
constexpr uint32_t kScsBase = 0xE000'E000, kScsSize = 0x1000;
constexpr uint32_t kPageShift = 10;  // the bus finds a peripheral by its 1 KiB page
// A block's entry in the instruction count cache: the count, and whether the
// block is a branch to itself, or holds an SEV, a coprocessor instruction or a divide.
constexpr uint16_t kIdleFlag = 0x8000, kSevFlag = 0x4000, kCoprocFlag = 0x2000, kDivideFlag = 0x1000,
                   kCountMask = 0x0FFF;

inline std::string hex(uint32_t v) {
  std::ostringstream o;
  o << "0x" << std::hex << v;
  return o.str();
}

}  // namespace vboard::detail

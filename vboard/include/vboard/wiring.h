// The board's wiring in one table: where each peripheral sits, the RCC bits
// that clock it and hold it in reset, its interrupt lines, the DMA request it
// raises and the pins the board connects. The board, the models and the
// report read it from here.
#pragma once

#include <cstdint>

#include "vboard/register_map.h"

namespace vboard::wiring {

// An RCC enable register and reset register (offsets in the RCC), and the
// peripheral's bit in both; a mask of 0 is a peripheral that is always clocked.
struct ClockGate {
  uint32_t enr = 0, rstr = 0, mask = 0;
};

constexpr uint32_t kAhb1Enr = offsetof(RCC_TypeDef, AHB1ENR), kAhb1Rstr = offsetof(RCC_TypeDef, AHB1RSTR);
constexpr uint32_t kApb1Enr = offsetof(RCC_TypeDef, APB1ENR), kApb1Rstr = offsetof(RCC_TypeDef, APB1RSTR);

struct Peripheral {
  uint32_t base;
  ClockGate gate;
};

constexpr Peripheral kRcc{RCC_BASE, {}};
constexpr Peripheral kFlash{FLASH_R_BASE, {}};
constexpr Peripheral kPwr{PWR_BASE, {kApb1Enr, kApb1Rstr, 1u << 28}};
constexpr Peripheral kI2c1{I2C1_BASE, {kApb1Enr, kApb1Rstr, 1u << 21}};
constexpr Peripheral kSpi3{SPI3_BASE, {kApb1Enr, kApb1Rstr, 1u << 15}};
constexpr Peripheral kDma1{DMA1_BASE, {kAhb1Enr, kAhb1Rstr, 1u << 21}};
constexpr Peripheral kNvic{NVIC_BASE, {}};
constexpr Peripheral kScb{SCB_BASE, {}};

// GPIO ports A..D, 0x400 apart, clocked by AHB1ENR bits 0..3.
constexpr int kGpioPorts = 4;
constexpr Peripheral gpio(int port) {
  return {GPIOA_BASE + 0x400u * static_cast<uint32_t>(port), {kAhb1Enr, kAhb1Rstr, 1u << port}};
}

// DMA1's stream interrupts (IRQ numbers).
constexpr int kDma1StreamIrq[8] = {11, 12, 13, 14, 15, 16, 17, 47};

// SPI3's transmit request is served by DMA1 stream 7, channel 0.
struct DmaRequest {
  int stream, channel;
};
constexpr DmaRequest kSpi3Tx{7, 0};

// A pin of a port, and the alternate function it must select (-1: none).
struct Pin {
  char port;
  int pin;
  int alternate = -1;
};
// The codec's control port: SCL on PB6 and SDA on PB9, alternate function 4.
constexpr Pin kI2c1Scl{'B', 6, 4}, kI2c1Sda{'B', 9, 4};
// The codec's reset line, active low.
constexpr Pin kCodecReset{'D', 4};
// The four status LEDs, lit when their pin is driven high.
constexpr Pin kLedGreen{'D', 12}, kLedOrange{'D', 13}, kLedRed{'D', 14}, kLedBlue{'D', 15};

}  // namespace vboard::wiring

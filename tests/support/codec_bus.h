// A board running the I2C test image, with the codec out of reset, and the
// master's calls by symbol.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "firmware.h"
#include "i2c_history.h"
#include "registers.h"
#include "vboard/board.h"

namespace larkspur_test {

class CodecBus : public ::testing::Test {
 public:
  static constexpr uint8_t kCodec = cs43l22::kBusAddress;

  void SetUp() override { boot(); }

  // Runs the start-up and the clock set-up into main's idle loop and takes
  // the codec out of reset: PD4 an output, driven high.
  void boot() {
    ASSERT_EQ(board.run_until([&] { return board.idle_pc().has_value(); }, 0.1), vboard::Stop::kCondition);
    board.write32(rcc::kBase + rcc::AHB1ENR, board.read32(rcc::kBase + rcc::AHB1ENR) | rcc::GPIODEN);
    board.write32(gpio::base('D') + gpio::MODER,
                  (board.read32(gpio::base('D') + gpio::MODER) & ~(3u << 8)) | (1u << 8));
    set_reset_line(true);
    ASSERT_FALSE(board.codec().in_reset());
  }
  void set_reset_line(bool high) { board.write16(gpio::base('D') + (high ? gpio::BSRRL : gpio::BSRRH), 1u << 4); }

  void init() { board.call("ZQ_I2C1_Init"); }
  int16_t write(uint8_t slave, uint8_t reg, uint8_t value) {
    return static_cast<int16_t>(board.call("ZQ_I2C1_WriteByte", {slave, reg, value}));
  }
  int16_t read(uint8_t slave, uint8_t reg) {
    return static_cast<int16_t>(board.call("ZQ_I2C1_ReadByte", {slave, reg}));
  }

  // Lets the bus finish what the last call left under way (its STOP).
  void settle() { board.run_for(0.001); }
  size_t mark() { return board.i2c1().history().size(); }
  // The bus history from `mark` on, in the bus's short notation, settled.
  std::string bus_since(size_t mark) {
    settle();
    return bus_notation(board.i2c1().history(), mark);
  }

  vboard::Board board{image_path("tests/images/i2c_image.elf")};
  vboard::I2c &i2c = board.i2c1();
  vboard::Cs43l22 &codec = board.codec();
};

}  // namespace larkspur_test

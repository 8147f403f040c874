// The stream test image on the virtual board, started up to where it idles
// with the clock tree set up, and what the tests read of the stream.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "firmware.h"
#include "registers.h"
#include "vboard/board.h"

namespace larkspur_test {

class StreamBoard : public ::testing::Test {
 protected:
  void SetUp() override { boot(); }
  void boot() { ASSERT_EQ(board.run_to("stream_idle", 0.1), vboard::Stop::kCondition); }

  // The I2S PLL, I2S3 at `freq` and DMA1 stream 7 with IRQ 47, as the image sets them up.
  void hardware_up(uint32_t freq) {
    board.call("stream_clock_init");
    board.call("stream_i2s_init", {freq});
    board.call("stream_dma_init");
  }
  // Keeps IRQ 47 from the core, so that the stream's flags stay as the hardware sets them.
  void mask_irq47() { board.write32(nvic::ICER + 4, 1u << (dma1::kStream7Irq - 32)); }

  // Sample i of the image's flash buffer.
  static uint16_t sample(uint32_t i) { return static_cast<uint16_t>(i * 40503u + 0x1234u); }
  uint32_t flash_buf(uint32_t i = 0) { return board.sym("stream_flash_buf") + 2 * i; }
  // Fills the image's RAM buffer with samples first..first+n-1; returns its address.
  uint32_t ram_buf(uint32_t n, uint32_t first) {
    const uint32_t addr = board.sym("stream_ram_buf");
    for (uint32_t i = 0; i < n; ++i) board.write16(addr + 2 * i, sample(first + i));
    return addr;
  }
  void play(uint32_t addr, uint32_t halfwords) { board.call("stream_play", {addr, halfwords}); }

  uint32_t stream7(uint32_t reg) { return board.read32(dma1::kStream7 + reg); }
  uint32_t hisr7() { return board.read32(dma1::kBase + dma1::HISR) & dma1::kStream7Flags; }
  uint32_t global(const std::string &name) { return board.read32(board.sym(name)); }
  const std::vector<uint16_t> &slots() { return board.spi3().slots(); }

  vboard::Board board{image_path("tests/images/stream_image.elf")};
};

}  // namespace larkspur_test

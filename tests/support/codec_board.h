// The codec driver's test image on the virtual board, started up to where it
// idles with the clock tree set up; the driver's calls by name and what the
// tests read of the codec's bus, the stream and the audio.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "firmware.h"
#include "hex.h"
#include "i2c_history.h"
#include "registers.h"
#include "vboard/board.h"

namespace larkspur_test {

class CodecBoard : public ::testing::Test {
 public:
  static constexpr uint32_t kSoundHalfwords = 451396;  // the flash buffer, as long as the embedded sound
  static constexpr uint32_t kChunk = 65535;
  static constexpr uint8_t kCodec = cs43l22::kBusAddress;

  void SetUp() override { boot(); }
  void boot() { ASSERT_EQ(board.run_to("codec_idle", 0.1), vboard::Stop::kCondition); }

  // The player's bring-up: the I2S PLL, then the driver with output device 2.
  uint32_t bring_up(uint32_t freq = 48000, uint32_t volume = 70) {
    board.call("ZQ_AUDIO_SetI2SClock");
    return init(freq, volume);
  }
  uint32_t init(uint32_t freq = 48000, uint32_t volume = 70) {
    return board.call("EVAL_AUDIO_Init", {2, volume, freq});
  }
  // Plays `bytes` bytes of the flash buffer from sample `first` on.
  uint32_t play(uint32_t first, uint32_t bytes) { return board.call("EVAL_AUDIO_Play", {flash_buf(first), bytes}); }
  uint32_t pause_resume(uint32_t cmd) { return board.call("EVAL_AUDIO_PauseResume", {cmd}); }
  uint32_t stop(uint32_t option) { return board.call("EVAL_AUDIO_Stop", {option}); }
  // Runs until the end-of-buffer callback has come `n` times in all.
  ::testing::AssertionResult run_to_buffer_end(uint32_t n, double max_seconds) {
    if (board.run_until([&] { return global("codec_buffers_done") >= n; }, max_seconds) != vboard::Stop::kCondition)
      return ::testing::AssertionFailure()
             << "the end-of-buffer callback came " << global("codec_buffers_done") << " times, not " << n;
    return ::testing::AssertionSuccess();
  }

  // Sample i of the image's flash buffer.
  static uint16_t sample(uint32_t i) { return static_cast<uint16_t>(i * 40503u + 0x1234u); }
  uint32_t flash_buf(uint32_t i = 0) { return board.sym("codec_flash_buf") + 2 * i; }
  uint32_t global(const std::string &name) { return board.read32(board.sym(name)); }
  void set_global(const std::string &name, uint32_t v) { board.write32(board.sym(name), v); }
  uint32_t stream7(uint32_t reg) { return board.read32(dma1::kStream7 + reg); }
  uint32_t hisr7() { return board.read32(dma1::kBase + dma1::HISR) & dma1::kStream7Flags; }
  uint32_t spi3(uint32_t reg) { return board.read32(spi3::kBase + reg); }
  bool irq47_enabled() { return board.nvic().irq_enabled(dma1::kStream7Irq); }
  const std::vector<uint16_t> &slots() { return board.spi3().slots(); }

  // Slots from `at` on carry samples first..first+n-1.
  ::testing::AssertionResult sent_in_order(size_t at, uint32_t n, uint32_t first) {
    if (slots().size() < at + n) return ::testing::AssertionFailure() << "only " << slots().size() << " slots";
    for (uint32_t i = 0; i < n; ++i)
      if (slots()[at + i] != sample(first + i))
        return ::testing::AssertionFailure()
               << "slot " << at + i << " is " << slots()[at + i] << ", not sample " << first + i;
    return ::testing::AssertionSuccess();
  }

  // The codec's register traffic from bus event `from` on, once the last STOP is through.
  std::vector<std::string> register_ops(size_t from = 0) {
    board.run_for(0.001);
    return larkspur_test::register_ops(board.i2c1().history(), from);
  }
  size_t bus_mark() { return board.i2c1().history().size(); }
  // Each write of the list followed by its read-back, as register_ops shows them.
  static std::vector<std::string> verified(const std::vector<std::pair<uint8_t, uint8_t>> &writes) {
    std::vector<std::string> ops;
    for (const auto &[reg, value] : writes) {
      ops.push_back("W " + hex2(reg) + "=" + hex2(value));
      ops.push_back("R " + hex2(reg));
    }
    return ops;
  }

  vboard::Board board{image_path("tests/images/codec_image.elf")};
};

}  // namespace larkspur_test

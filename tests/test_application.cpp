// The application image from power-on: the LEDs it lights, the play it asks
// for, and the embedded sound on I2S3 pass after pass; with no codec, with
// the crystal failed, and built with a sound that the player rejects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_calls.h"
#include "firmware.h"
#include "vboard/board.h"

using larkspur_test::DriverCalls;
using vboard::Board;

namespace {

constexpr int kGreen = 12, kOrange = 13, kRed = 14, kBlue = 15;
constexpr uint32_t kDataStart = 44, kDataBytes = 902'792, kSamples = kDataBytes / 2;
constexpr double kFrameRate = 15997.02;
constexpr double kPassSeconds = kSamples / 2 / kFrameRate;  // 14.1 s

class Application : public ::testing::Test {
 protected:
  explicit Application(const std::string &image = "firmware/larkspur.elf")
      : board(larkspur_test::image_path(image)),
        table(board.sym("m32k16b_wav_Table")),
        calls(board,
              [this](uint32_t a) { return a >= table ? "table+" + std::to_string(a - table) : DriverCalls::hex(a); }) {}

  std::vector<int> lit() {
    std::vector<int> pins;
    for (int pin : {kGreen, kOrange, kRed, kBlue})
      if (board.gpio('D').driven_high(pin)) pins.push_back(pin);
    return pins;
  }
  // The data as the table holds it, 16-bit samples.
  std::vector<uint16_t> samples() {
    std::vector<uint16_t> s(kSamples);
    board.read(table + kDataStart, s.data(), kDataBytes);
    return s;
  }
  // Every slot sent is the table's next sample, the data starting again
  // right behind its last sample; empty when so.
  std::string slots_follow_the_table() {
    const std::vector<uint16_t> data = samples();
    const std::vector<uint16_t> &slots = board.spi3().slots();
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i] != data[i % kSamples])
        return "slot " + std::to_string(i) + " (pass " + std::to_string(i / kSamples) + ", sample " +
               std::to_string(i % kSamples) + ") is " + std::to_string(slots[i]) + ", not " +
               std::to_string(data[i % kSamples]);
    return {};
  }
  // The initialisation, the play the application asks for, then one restart
  // from the interrupt per pass.
  std::vector<std::string> expected_calls(size_t passes) {
    std::vector<std::string> c = {"ZQ_AUDIO_SetI2SClock()", "EVAL_AUDIO_Init(2, 70, 48000)",
                                  "ZQ_AUDIO_InitNew(2, 70, 16000)", "EVAL_AUDIO_Play(table+44, 902792)"};
    for (size_t i = 0; i < passes; ++i) c.push_back("EVAL_AUDIO_Play(table+44, 902792) in IRQ 47");
    return c;
  }
  bool idles_in_main() { return board.idle_pc() && board.where().rfind("main+", 0) == 0; }

  Board board;
  const uint32_t table;
  DriverCalls calls;
};

// The player's initialisation brings the codec driver up at its fixed settings.
const std::vector<std::string> kInitCalls = {"ZQ_AUDIO_SetI2SClock()", "EVAL_AUDIO_Init(2, 70, 48000)"};

TEST_F(Application, PlaysTheEmbeddedSoundPassAfterPassWithTheGreenLed) {
  std::vector<int> lit_at_play;
  board.watch("ZQ_CS43L22_PlayWAVLoop", [&](Board &) { lit_at_play = lit(); });
  board.run_for(3 * kPassSeconds + 0.5);

  EXPECT_EQ(lit(), std::vector<int>{kGreen});
  EXPECT_EQ(lit_at_play, std::vector<int>{kGreen}) << "green is lit before the play call";
  const vboard::SpiI2s &i2s = board.spi3();
  const size_t passes = i2s.slots().size() / kSamples;
  ASSERT_GE(passes, 3u);
  EXPECT_EQ(calls.all(), expected_calls(passes));
  EXPECT_EQ(slots_follow_the_table(), "");
  EXPECT_EQ(i2s.underruns(), 0u);
  EXPECT_NEAR(i2s.frame_rate_hz(), kFrameRate, 0.006);
  const double sending = board.seconds() - vboard::to_seconds(*i2s.first_frame_time());
  EXPECT_NEAR(static_cast<double>(i2s.frames()), sending * kFrameRate, 2.0);
  EXPECT_TRUE(idles_in_main()) << board.where();
  EXPECT_TRUE(board.errors().empty());
}

TEST_F(Application, WithoutTheCodecLightsRedAndIdlesSilently) {
  board.codec().absent = true;
  board.run_for(2.0);
  EXPECT_EQ(lit(), std::vector<int>{kRed});
  EXPECT_EQ(calls.all(), kInitCalls) << "no play";
  EXPECT_EQ(board.spi3().frames(), 0u);
  EXPECT_TRUE(idles_in_main()) << board.where();
  EXPECT_TRUE(board.errors().empty());
}

// On the internal oscillator the I2S PLL still gets 1 MHz, and the I2S
// divider is worked out from it: the same frames at the same rate.
TEST_F(Application, WithTheCrystalFailedPlaysTheSameSoundAtTheSameRate) {
  board.rcc().hse_startup = vboard::StartUp::never();
  board.reset();
  board.run_for(kPassSeconds + 0.5);

  ASSERT_EQ(board.rcc().clocks().sysclk_hz, 16'000'000u);
  EXPECT_EQ(lit(), std::vector<int>{kGreen});
  const vboard::SpiI2s &i2s = board.spi3();
  ASSERT_GE(i2s.slots().size(), kSamples + 1000) << "over the loop seam";
  EXPECT_EQ(calls.all(), expected_calls(1));
  EXPECT_EQ(slots_follow_the_table(), "");
  EXPECT_EQ(i2s.underruns(), 0u);
  EXPECT_NEAR(i2s.frame_rate_hz(), kFrameRate, 0.006);
  EXPECT_TRUE(board.errors().empty());
}

class RejectedSound : public Application {
 protected:
  RejectedSound() : Application("tests/images/larkspur_rejected_sound.elf") {}
};

TEST_F(RejectedSound, LightsGreenAndStaysSilent) {
  board.run_for(2.0);
  EXPECT_EQ(lit(), std::vector<int>{kGreen});
  EXPECT_EQ(calls.all(), kInitCalls) << "the check refuses the sound before the driver's restart";
  EXPECT_EQ(board.spi3().frames(), 0u);
  EXPECT_TRUE(idles_in_main()) << board.where();
  EXPECT_TRUE(board.errors().empty());
}

}  // namespace

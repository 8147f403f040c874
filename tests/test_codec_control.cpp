// The codec driver's control of the CS43L22: its register sequences as the
// codec's bus and registers show them, the reset line, the volume mapping,
// and the results when read-backs fail.
#include <gtest/gtest.h>

#include "codec_board.h"
#include "registers.h"

using larkspur_test::CodecBoard;
using vboard::I2c;

namespace {

namespace cs43l22 = larkspur_test::cs43l22;
namespace dma1 = larkspur_test::dma1;
namespace gpio = larkspur_test::gpio;
namespace rcc = larkspur_test::rcc;
namespace spi3 = larkspur_test::spi3;

// Calls the codec driver's functions in the firmware and compares what reached the modelled codec
// with the expected sequence. A test marks the I2C history with bus_mark(), makes the call, and
// decodes the transactions since the mark with register_ops(), while verified() turns a list of
// writes into writes with their read-backs. The reset line is followed through the bus trace,
// which trace() must start before the call. The failure tests make the codec absent, falsify its
// read-backs or break a bus wait, then check the result and whether the stream was touched.
constexpr int kResetPin = 4;

class CodecControl : public CodecBoard {
 protected:
  // Bound to the model inside `board`, which belongs to the base class and so exists before this
  // member is initialised.
  vboard::Cs43l22 &codec = board.codec();

  struct Drive {
    vboard::Time time;
    bool level;
  };
  // The levels written to the reset line while the bus trace was on.
  std::vector<Drive> reset_line_drives() {
    // A bit written to BSRRL drives its pin high and the same bit in BSRRH drives it low, so the
    // address alone gives the level. Writes without bit 4 concern other pins and are passed over.
    constexpr uint32_t kBsrrl = gpio::base('D') + gpio::BSRRL, kBsrrh = gpio::base('D') + gpio::BSRRH;
    std::vector<Drive> out;
    for (const auto &a : board.bus_trace())
      if (a.write && (a.addr == kBsrrl || a.addr == kBsrrh) && (a.value & (1u << kResetPin)))
        out.push_back({a.time, a.addr == kBsrrl});
    return out;
  }
  void trace() {
    // Cleared first, so that reset edges from an earlier bring-up are not counted with those of
    // the call under test.
    board.clear_bus_trace();
    board.set_bus_trace(true);
  }
  // `from` is a bus_mark() taken before the call, which makes this the call's first event on the
  // bus.
  vboard::Time first_bus_event(size_t from) { return board.i2c1().history().at(from).time; }
};

TEST_F(CodecControl, PowerUpPulsesResetThenWritesAndVerifiesItsSequence) {
  board.call("ZQ_AUDIO_SetI2SClock");
  const size_t bus = bus_mark();
  trace();
  EXPECT_EQ(init(48000, 70), 0u);
  // Thirteen writes, each read back. Register 0x02 comes twice: 0x01 keeps the codec powered down
  // while it is configured, and 0x9E powers it up. 0xCB is volume 70: 70 * 255 / 100 = 178 (0xB2),
  // plus 0x19.
  EXPECT_EQ(register_ops(bus), verified({{0x02, 0x01},
                                         {0x04, 0xAF},
                                         {0x05, 0x81},
                                         {0x06, 0x04},
                                         {0x20, 0xCB},
                                         {0x21, 0xCB},
                                         {0x02, 0x9E},
                                         {0x0A, 0x00},
                                         {0x0E, 0x04},
                                         {0x27, 0x00},
                                         {0x1F, 0x0F},
                                         {0x1A, 0x0A},
                                         {0x1B, 0x0A}}));
  const auto line = reset_line_drives();
  ASSERT_EQ(line.size(), 2u);
  EXPECT_FALSE(line[0].level);
  EXPECT_TRUE(line[1].level);
  EXPECT_GT(line[1].time - line[0].time, vboard::from_seconds(300e-6)) << "the counted delay of the pulse";
  // The line has to be high before the first START, since a codec held in reset does not answer.
  EXPECT_LT(line[1].time, first_bus_event(bus));
  EXPECT_FALSE(codec.in_reset());
  EXPECT_TRUE(codec.powered());
  EXPECT_TRUE(codec.headphones_on());
  // The saved output setting is what a later unmute or resume writes back to register 0x04.
  EXPECT_EQ(board.read8(board.sym("OutputDev")), 0xAF);
  // The stream is set up: its interrupt in the NVIC and I2S3's transmit DMA request.
  EXPECT_TRUE(irq47_enabled());
  // The stream is configured but not enabled; it waits for a play call.
  EXPECT_EQ(stream7(dma1::SxCR) & (dma1::TCIE | dma1::EN), dma1::TCIE);
  EXPECT_EQ(spi3(spi3::CR2) & spi3::TXDMAEN, spi3::TXDMAEN);
}

TEST_F(CodecControl, DeInitPowersDownRightAfterItsResetPulseAndKeepsTheLineHigh) {
  ASSERT_EQ(bring_up(), 0u);
  const size_t bus = bus_mark();
  trace();
  EXPECT_EQ(board.call("EVAL_AUDIO_DeInit"), 0u);
  EXPECT_EQ(register_ops(bus), verified({{0x02, 0x01}}));
  const auto line = reset_line_drives();
  ASSERT_EQ(line.size(), 2u);
  EXPECT_FALSE(line[0].level);
  EXPECT_TRUE(line[1].level);
  // No wait between the rising edge and the write's START (half an SCL period).
  EXPECT_LT(first_bus_event(bus) - line[1].time, vboard::from_seconds(20e-6));
  EXPECT_FALSE(codec.in_reset());
  EXPECT_EQ(codec.reg(cs43l22::kPowerCtl1.map), 0x01);
  // The bring-up had written 0xAF here, so 0x05 shows that the pulse really reset the registers.
  EXPECT_EQ(codec.reg(cs43l22::kPowerCtl2.map), 0x05) << "not written since the reset pulse";
  EXPECT_FALSE(irq47_enabled());
}

// One driver call after a bring-up, with the writes it must make and the state it must leave the
// codec in.
struct Sequence {
  const char *name;
  const char *call;
  uint32_t arg;
  bool paused_first;
  std::vector<std::pair<uint8_t, uint8_t>> writes;
  bool held_in_reset;
  uint8_t power1, power2;  // when not held in reset
};

void PrintTo(const Sequence &s, std::ostream *os) { *os << s.name; }

class CodecSequence : public CodecControl, public ::testing::WithParamInterface<Sequence> {};

TEST_P(CodecSequence, WritesVerifiesAndLeavesTheCodecSo) {
  const Sequence &s = GetParam();
  ASSERT_EQ(bring_up(), 0u);
  // A resume starts from a paused codec. The pause comes before the mark, so its own writes stay
  // out of the comparison.
  if (s.paused_first) {
    ASSERT_EQ(pause_resume(0), 0u);
  }
  const size_t bus = bus_mark();
  EXPECT_EQ(board.call(s.call, {s.arg}), 0u);
  EXPECT_EQ(register_ops(bus), verified(s.writes));
  ASSERT_EQ(codec.in_reset(), s.held_in_reset);
  // The reset has wiped the registers, so the power values are compared only when the line was
  // left high.
  if (!s.held_in_reset) {
    EXPECT_EQ(codec.reg(cs43l22::kPowerCtl1.map), s.power1);
    EXPECT_EQ(codec.reg(cs43l22::kPowerCtl2.map), s.power2);
  }
}

// Resume gives the same sequence for 7 as for 1, and writes register 0x04 twice. Of the stop modes
// listed, only 2 leaves the codec out of reset, powered down with 0x9F. Of the mute arguments, 1
// mutes while 0 and 2 both unmute.
INSTANTIATE_TEST_SUITE_P(
    Calls, CodecSequence,
    ::testing::Values(
        Sequence{"Pause", "EVAL_AUDIO_PauseResume", 0, false, {{0x04, 0xFF}, {0x02, 0x01}}, false, 0x01, 0xFF},
        Sequence{
            "Resume", "EVAL_AUDIO_PauseResume", 1, true, {{0x04, 0xAF}, {0x04, 0xAF}, {0x02, 0x9E}}, false, 0x9E, 0xAF},
        Sequence{"ResumeSeven",
                 "EVAL_AUDIO_PauseResume",
                 7,
                 true,
                 {{0x04, 0xAF}, {0x04, 0xAF}, {0x02, 0x9E}},
                 false,
                 0x9E,
                 0xAF},
        Sequence{"StopMode0", "EVAL_AUDIO_Stop", 0, false, {{0x04, 0xFF}, {0x02, 0x9F}}, true, 0, 0},
        Sequence{"StopMode1", "EVAL_AUDIO_Stop", 1, false, {{0x04, 0xFF}, {0x02, 0x9F}}, true, 0, 0},
        Sequence{"StopMode2", "EVAL_AUDIO_Stop", 2, false, {{0x04, 0xFF}, {0x02, 0x9F}}, false, 0x9F, 0xFF},
        Sequence{"StopMode3", "EVAL_AUDIO_Stop", 3, false, {{0x04, 0xFF}, {0x02, 0x9F}}, true, 0, 0},
        Sequence{"MuteOne", "EVAL_AUDIO_Mute", 1, false, {{0x04, 0xFF}}, false, 0x9E, 0xFF},
        Sequence{"MuteTwoUnmutes", "EVAL_AUDIO_Mute", 2, false, {{0x04, 0xAF}}, false, 0x9E, 0xAF},
        Sequence{"MuteZeroUnmutes", "EVAL_AUDIO_Mute", 0, false, {{0x04, 0xAF}}, false, 0x9E, 0xAF}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CodecControl, StopHoldsTheCodecInResetUntilTheNextResetPulse) {
  ASSERT_EQ(bring_up(), 0u);
  ASSERT_EQ(stop(1), 0u);
  // The wait shows that the line stays low after the stop and is not just passing through a pulse.
  board.run_for(0.01);
  EXPECT_TRUE(codec.in_reset());
  EXPECT_EQ(board.call("EVAL_AUDIO_DeInit"), 0u);
  EXPECT_FALSE(codec.in_reset());
  EXPECT_EQ(codec.reg(cs43l22::kPowerCtl1.map), 0x01);
}

// Before any power-up the saved output setting is still 0.
TEST_F(CodecControl, UnmuteBeforeAnyPowerUpWritesZero) {
  // Does by hand the part of a power-up that the bus needs: I2C1, the clock of port D, pin 4 as an
  // output (its mode field is bits 8 and 9) and the reset line high. OutputDev is left alone.
  board.call("ZQ_I2C1_Init");
  constexpr uint32_t kAhb1Enr = rcc::kBase + rcc::AHB1ENR, kModerD = gpio::base('D') + gpio::MODER;
  board.write32(kAhb1Enr, board.read32(kAhb1Enr) | rcc::GPIODEN);
  board.write32(kModerD, (board.read32(kModerD) & ~(3u << 8)) | (gpio::kOutput << 8));
  board.write16(gpio::base('D') + gpio::BSRRL, 1u << kResetPin);
  const size_t bus = bus_mark();
  EXPECT_EQ(board.call("EVAL_AUDIO_Mute", {0}), 0u);
  EXPECT_EQ(register_ops(bus), verified({{0x04, 0x00}}));
}

// The user's 0..100 scaled to the codec's 0..255, which the master volume
// byte offsets by 0x19 and wraps (from 90 to 91) onto the positive gains.
struct Volume {
  uint32_t volume;
  uint8_t byte;
};

TEST_F(CodecControl, VolumeMapsToTheMasterVolumeByteOfBothChannels) {
  // The scaling truncates: volume 1 gives 255 / 100 = 2, so 0x1B. Volume 90 gives 229 (0xE5) and
  // 0xFE; 91 gives 232 (0xE8), whose sum 0x101 keeps only its low byte, 0x01. Above 100 the scaled
  // value stays at 255, so the byte stays 0x18.
  constexpr Volume kTable[] = {
      {0, 0x19},  {1, 0x1B},  {2, 0x1E},  {10, 0x32},  {11, 0x35},  {50, 0x98},  {70, 0xCB},
      {90, 0xFE}, {91, 0x01}, {99, 0x15}, {100, 0x18}, {101, 0x18}, {150, 0x18}, {255, 0x18},
  };
  ASSERT_EQ(bring_up(), 0u);
  for (const auto &row : kTable) {
    SCOPED_TRACE(row.volume);
    const size_t bus = bus_mark();
    EXPECT_EQ(board.call("EVAL_AUDIO_VolumeCtl", {row.volume}), 0u);
    EXPECT_EQ(register_ops(bus), verified({{0x20, row.byte}, {0x21, row.byte}}));
    // The power-up sets the same byte.
    ASSERT_EQ(init(48000, row.volume), 0u);
    // The power-up's reset pulse wiped what EVAL_AUDIO_VolumeCtl had written, so these bytes come
    // from the power-up itself.
    EXPECT_EQ(codec.master_volume_a(), row.byte);
    EXPECT_EQ(codec.master_volume_b(), row.byte);
  }
}

// ---- failures ------------------------------------------------------------------

TEST_F(CodecControl, NoCodecFailsThePowerUpAndSetsUpNoStream) {
  codec.absent = true;
  const size_t bus = bus_mark();
  EXPECT_EQ(bring_up(), 1u);
  const auto ops = register_ops(bus);
  // Thirteen writes and thirteen read-backs make 26: a failure does not cut the sequence short.
  EXPECT_EQ(ops, std::vector<std::string>(26, "? failed")) << "every write and every read-back tried";
  EXPECT_FALSE(irq47_enabled());
  EXPECT_EQ(stream7(dma1::SxCR), 0u);
  EXPECT_EQ(spi3(spi3::CR2), 0u);
  // I2S3 is set up all the same, and left disabled.
  EXPECT_EQ(spi3(spi3::I2SCFGR), 0x0A00u);
}

// A read-back that fails on the bus, at whichever step of the read, does not
// verify a write, not even of 0x00: the codec's register read says it failed.
class FailedReadBack : public CodecControl, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FailedReadBack, OfAZeroWriteFailsThePowerUp) {
  // The fault is counted from the transactions already made. Each write is followed by its
  // read-back, and 0x0A is the eighth register written, so its write is transaction 15 and its
  // read-back transaction 16.
  board.call("ZQ_AUDIO_SetI2SClock");
  // The power-up's 16th transaction reads back register 0x0A.
  board.i2c1().wait_fault = I2c::WaitFault::never_completes(board.i2c1().transactions() + 16, GetParam());
  const size_t bus = bus_mark();
  EXPECT_EQ(init(), 1u);
  const auto ops = register_ops(bus);
  ASSERT_GE(ops.size(), 15u);
  EXPECT_EQ(ops[14], "W 0A=00");
  // The write itself arrived, so the failed power-up is due to the read-back alone.
  EXPECT_EQ(codec.reg(cs43l22::kAnalogZcSr.map), 0x00);
  EXPECT_FALSE(irq47_enabled());
}

// Range leaves out its upper bound, so the steps are 1 to 7.
INSTANTIATE_TEST_SUITE_P(ReadSteps, FailedReadBack, ::testing::Range(1u, 8u),
                         [](const auto &info) { return "Step" + std::to_string(info.param); });

TEST_F(CodecControl, OnlyTheVolumeRegistersFailingLeavesThePowerUpGood) {
  // `misread` falsifies what a register reads back as. Volume 70 writes 0xCB, so 0x00 is a
  // mismatch on each channel: the power-up does not count them, while EVAL_AUDIO_VolumeCtl returns
  // 2, and 1 once channel B reads back correctly.
  codec.misread[cs43l22::kMasterAVol.map] = 0x00;
  codec.misread[cs43l22::kMasterBVol.map] = 0x00;
  EXPECT_EQ(bring_up(), 0u);
  EXPECT_TRUE(irq47_enabled());
  EXPECT_EQ(board.call("EVAL_AUDIO_VolumeCtl", {70}), 2u);
  codec.misread.erase(cs43l22::kMasterBVol.map);
  EXPECT_EQ(board.call("EVAL_AUDIO_VolumeCtl", {70}), 1u);
}

// Which writes a call counts: a register that reads back wrong fails the call
// when the call counts its write, and then the stream step is skipped.
struct Misread {
  const char *name;
  const char *call;  // pause, resume, or stop with mode 2
  std::vector<uint8_t> wrong;
  uint32_t result;
};

void PrintTo(const Misread &m, std::ostream *os) { *os << m.name; }

class CountedWrites : public CodecControl, public ::testing::WithParamInterface<Misread> {
 protected:
  // Needs both the DMA request and the stream off, so a false result means that at least one of
  // them is still on.
  bool paused() { return (spi3(spi3::CR2) & spi3::TXDMAEN) == 0 && (stream7(dma1::SxCR) & dma1::EN) == 0; }
  // A stop is told by I2S3 itself being disabled, where a pause is told by its DMA request.
  bool stopped() { return (spi3(spi3::I2SCFGR) & spi3::I2SE) == 0 && (stream7(dma1::SxCR) & dma1::EN) == 0; }
};

TEST_P(CountedWrites, FailTheCallAndSkipItsStreamStep) {
  const Misread &m = GetParam();
  const std::string call = m.call;
  ASSERT_EQ(bring_up(), 0u);
  // Two chunks, so that during the first one AudioRemSize differs from AudioTotalSize and the
  // check after a stop can tell whether it was put back.
  ASSERT_EQ(play(0, 2 * kChunk), 0u);
  board.run_for(0.05);
  // Paused while the read-backs are still right, so that only the resume meets the wrong ones.
  if (call == "resume") {
    ASSERT_EQ(pause_resume(0), 0u);
  }
  // 0x55 is none of the values that these calls write to 0x02 or 0x04, so it cannot pass as a good
  // read-back.
  for (uint8_t r : m.wrong) codec.misread[r] = 0x55;
  const uint32_t total = global("AudioTotalSize");
  if (call == "pause") {
    EXPECT_EQ(pause_resume(0), m.result);
    EXPECT_EQ(paused(), m.result == 0);
  } else if (call == "resume") {
    EXPECT_EQ(pause_resume(1), m.result);
    EXPECT_EQ(paused(), m.result != 0);
  } else {
    EXPECT_EQ(stop(2), m.result);
    EXPECT_EQ(stopped(), m.result == 0);
    // A successful stop sets the remaining size back to the total; a failed one leaves it where
    // playing had brought it.
    EXPECT_EQ(global("AudioRemSize") == total, m.result == 0);
  }
}

// Two wrong registers still give 1 here, unlike EVAL_AUDIO_VolumeCtl, which returns 2 for two.
INSTANTIATE_TEST_SUITE_P(
    Calls, CountedWrites,
    ::testing::Values(Misread{"PauseMute", "pause", {0x04}, 1}, Misread{"PausePower", "pause", {0x02}, 1},
                      Misread{"PauseEveryReadBack", "pause", {0x02, 0x04}, 1},
                      Misread{"ResumeUnmute", "resume", {0x04}, 1}, Misread{"ResumePower", "resume", {0x02}, 1},
                      Misread{"ResumeEveryReadBack", "resume", {0x02, 0x04}, 1},
                      // The stop does not count its mute.
                      Misread{"StopMute", "stop", {0x04}, 0}, Misread{"StopPower", "stop", {0x02}, 1},
                      Misread{"StopEveryReadBack", "stop", {0x02, 0x04}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CodecControl, MuteReturnsItsCount) {
  ASSERT_EQ(bring_up(), 0u);
  codec.misread[cs43l22::kPowerCtl2.map] = 0x55;
  EXPECT_EQ(board.call("EVAL_AUDIO_Mute", {1}), 1u);
  EXPECT_EQ(board.call("EVAL_AUDIO_Mute", {0}), 1u);
  // With the read-backs right again the same call returns 0, so the count does not carry over
  // between calls.
  codec.misread.clear();
  EXPECT_EQ(board.call("EVAL_AUDIO_Mute", {1}), 0u);
}

}  // namespace

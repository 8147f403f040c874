// What the codec puts out on the headphones: the frames it receives over I2S,
// shaped by its power, output and volume settings as they stand at each
// frame; and how the board reports and writes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "codec_board.h"
#include "registers.h"
#include "vboard/report.h"
#include "vboard/wav_out.h"
#include "wav_file.h"

using larkspur_test::CodecBoard;
using vboard::Cs43l22;

namespace {

namespace cs43l22 = larkspur_test::cs43l22;
namespace gpio = larkspur_test::gpio;

// A channel's output for a received sample at a gain in dB, or silence.
int16_t shaped(uint16_t sample, std::optional<double> db) {
  if (!db) return 0;
  const double v = std::round(static_cast<int16_t>(sample) * std::pow(10.0, *db / 20.0));
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

class Headphones : public CodecBoard {
 protected:
  void SetUp() override {
    CodecBoard::SetUp();
    ASSERT_EQ(bring_up(48000, 70), 0u);
  }
  void write_register(uint8_t reg, uint8_t value) {
    ASSERT_EQ(board.call("ZQ_I2C1_WriteByte", {kCodec, reg, value}), 0u);
  }
  std::vector<int16_t> signal() { return board.codec().headphones(board.spi3()); }
  // Frames [from, to) carry the received samples at the gains of channels A and B.
  ::testing::AssertionResult frames_at(const std::vector<int16_t> &out, size_t from, size_t to,
                                       std::optional<double> db_a, std::optional<double> db_b) {
    if (out.size() < 2 * to) return ::testing::AssertionFailure() << "only " << out.size() / 2 << " frames";
    for (size_t f = from; f < to; ++f)
      for (int ch = 0; ch < 2; ++ch) {
        const size_t i = 2 * f + static_cast<size_t>(ch);
        const int expected = shaped(slots()[i], ch == 0 ? db_a : db_b);
        if (std::abs(out[i] - expected) > 1)
          return ::testing::AssertionFailure()
                 << "frame " << f << " channel "
                 << "AB"[ch] << ": " << out[i] << " for " << static_cast<int16_t>(slots()[i]) << ", not " << expected;
      }
    return ::testing::AssertionSuccess();
  }
  // The first frame that starts after `t`.
  size_t frame_after(vboard::Time t) {
    size_t f = 0;
    while (board.spi3().slot_start(2 * f) <= t) ++f;
    return f;
  }
  // When the codec took the data byte `value` of a register write, from bus event `from` on.
  vboard::Time byte_taken(size_t from, uint8_t value) {
    const auto &h = board.i2c1().history();
    for (size_t i = from; i < h.size(); ++i)
      if (h[i].kind == vboard::I2cEvent::Kind::kWrite && h[i].byte == value) return h[i].time;
    ADD_FAILURE() << "no write of " << int(value);
    return 0;
  }
};

// The player's power-up leaves master volume 0xCB (-26.5 dB) and PCM volume
// 0x0A (+5 dB) on both channels; each row changes registers from there.
struct Setting {
  const char *name;
  std::vector<std::pair<uint8_t, uint8_t>> writes;
  std::optional<double> db_a, db_b;  // none: silent
};

void PrintTo(const Setting &s, std::ostream *os) { *os << s.name; }

class HeadphoneSetting : public Headphones, public ::testing::WithParamInterface<Setting> {};

TEST_P(HeadphoneSetting, ShapesTheReceivedFrames) {
  const Setting &s = GetParam();
  for (const auto &[reg, value] : s.writes) write_register(reg, value);
  ASSERT_EQ(play(0, 2 * 500), 0u);
  ASSERT_TRUE(run_to_buffer_end(1, 0.1));
  board.run_for(0.001);  // the last frames leave the transmitter
  const std::vector<int16_t> out = signal();
  ASSERT_EQ(out.size(), 2 * board.spi3().frames());
  EXPECT_TRUE(frames_at(out, 0, 250, s.db_a, s.db_b));
}

constexpr std::nullopt_t kSilent = std::nullopt;
INSTANTIATE_TEST_SUITE_P(
    Settings, HeadphoneSetting,
    ::testing::Values(
        Setting{"AsThePowerUpLeavesIt", {}, -21.5, -21.5},
        Setting{"Unity", {{0x20, 0x00}, {0x21, 0x00}, {0x1A, 0x00}, {0x1B, 0x00}}, 0.0, 0.0},
        Setting{"MasterTopSaturates", {{0x20, 0x18}, {0x21, 0x18}, {0x1A, 0x00}, {0x1B, 0x00}}, 12.0, 12.0},
        Setting{"MasterHalfStepsBelowZero", {{0x20, 0xFF}, {0x21, 0x35}, {0x1A, 0x00}, {0x1B, 0x00}}, -0.5, -101.5},
        Setting{"MasterFloor", {{0x20, 0x19}, {0x21, 0x34}, {0x1A, 0x18}, {0x1B, 0x18}}, -90.0, -90.0},
        Setting{"PcmTopAndBelowZero", {{0x20, 0x00}, {0x21, 0x00}, {0x1A, 0x18}, {0x1B, 0x7F}}, 12.0, -0.5},
        Setting{"PcmLowEnd", {{0x20, 0x00}, {0x21, 0x00}, {0x1A, 0x19}, {0x1B, 0x40}}, -51.5, -32.0},
        Setting{"PcmAMuted", {{0x1A, 0x8A}}, kSilent, -21.5}, Setting{"HeadphoneAOff", {{0x04, 0xBF}}, kSilent, -21.5},
        Setting{"HeadphoneBOff", {{0x04, 0xEF}}, -21.5, kSilent},
        Setting{"OutputsOff", {{0x04, 0xFF}}, kSilent, kSilent},
        Setting{"PoweredDown", {{0x02, 0x01}}, kSilent, kSilent},
        Setting{"PoweredDownForAStop", {{0x02, 0x9F}}, kSilent, kSilent}),
    [](const auto &info) { return std::string(info.param.name); });

// A mute and an unmute in the middle of a buffer: each frame gets the
// setting that stood when it started.
TEST_F(Headphones, FollowsTheSettingsAsTheyChangeDuringPlayback) {
  ASSERT_EQ(play(0, 2 * kChunk), 0u);
  board.run_for(0.1);
  const size_t muting = bus_mark();
  ASSERT_EQ(board.call("EVAL_AUDIO_Mute", {1}), 0u);
  board.run_for(0.1);
  const size_t unmuting = bus_mark();
  ASSERT_EQ(board.call("EVAL_AUDIO_Mute", {0}), 0u);
  board.run_for(0.1);
  const std::vector<int16_t> out = signal();
  const vboard::Time muted = byte_taken(muting, 0xFF), unmuted = byte_taken(unmuting, 0xAF);
  const size_t first_muted = frame_after(muted), first_unmuted = frame_after(unmuted);
  ASSERT_GT(first_muted, 1000u);
  ASSERT_GT(first_unmuted, first_muted + 1000);
  ASSERT_GT(board.spi3().frames(), first_unmuted + 1000);
  // The frame at each change is left out: it starts as the byte arrives.
  EXPECT_TRUE(frames_at(out, 0, first_muted - 1, -21.5, -21.5));
  EXPECT_TRUE(frames_at(out, first_muted + 1, first_unmuted - 1, kSilent, kSilent));
  EXPECT_TRUE(frames_at(out, first_unmuted + 1, board.spi3().frames(), -21.5, -21.5));
}

// Streamed as the frames leave, each shaped when it has left, the headphone
// file is exactly what the whole run gives: through a mute, a volume change,
// an unmute and a reset pulse in the middle of playback.
TEST_F(Headphones, StreamedAsTheFramesLeaveIsTheWholeRunsSignal) {
  constexpr uint32_t kBsrrl = gpio::base('D') + gpio::BSRRL, kBsrrh = gpio::base('D') + gpio::BSRRH;
  const size_t before = board.spi3().frames();
  const vboard::Time until = board.now() + vboard::from_seconds(60);
  larkspur_test::WavCapture heard(board, vboard::WavOut::Signal::kHeadphones, until);
  larkspur_test::WavCapture sent(board, vboard::WavOut::Signal::kI2s, until);
  ASSERT_EQ(play(0, 2 * kChunk), 0u);
  board.run_for(0.05);
  ASSERT_EQ(board.call("EVAL_AUDIO_Mute", {1}), 0u);
  board.run_for(0.05);
  write_register(cs43l22::kMasterAVol.map, 0x00);
  ASSERT_EQ(board.call("EVAL_AUDIO_Mute", {0}), 0u);
  board.run_for(0.05);
  // The reset pulse begins between a frame's left and right slot: the frame
  // keeps the setting of its start.
  const vboard::SpiI2s &spi3 = board.spi3();
  const uint64_t last = spi3.frames() - 1;
  const double frame_ps = static_cast<double>(spi3.slot_start(2 * last) - spi3.slot_start(2 * before)) /
                          static_cast<double>(last - before);
  const auto mid_frame = [&](uint64_t later) {
    return spi3.slot_start(2 * last) + static_cast<vboard::Time>((static_cast<double>(later) + 0.25) * frame_ps);
  };
  board.schedule(mid_frame(100), [&] { board.write16(kBsrrh, 1u << Cs43l22::kResetPin); });
  board.schedule(mid_frame(1100), [&] { board.write16(kBsrrl, 1u << Cs43l22::kResetPin); });
  board.run_for(0.1);
  const larkspur_test::WavFile h = heard.finish(), i2s = sent.finish();

  const std::vector<int16_t> whole = signal();
  ASSERT_GT(whole.size(), 2 * before + 2 * 1000);
  ASSERT_TRUE(h.opened);
  EXPECT_EQ(h.rate, 47991);
  EXPECT_EQ(h.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(h.samples.size(), whole.size() - 2 * before);
  for (size_t i = 0; i < h.samples.size(); ++i) ASSERT_EQ(h.samples[i], whole[2 * before + i]) << "sample " << i;
  ASSERT_EQ(i2s.samples.size(), h.samples.size());
  for (size_t i = 0; i < i2s.samples.size(); ++i)
    ASSERT_EQ(static_cast<uint16_t>(i2s.samples[i]), slots()[2 * before + i]) << "slot " << i;
  // The settings did change the signal: three loudnesses and silence.
  EXPECT_TRUE(frames_at(whole, before + 10, before + 1000, -21.5, -21.5));
  size_t silent = 0, unity_a = 0;
  for (size_t f = before; f < whole.size() / 2; ++f) {
    silent += whole[2 * f] == 0 && whole[2 * f + 1] == 0 && slots()[2 * f] != 0;
    unity_a += whole[2 * f] == shaped(slots()[2 * f], 5.0) && whole[2 * f] != 0 && std::abs(whole[2 * f]) > 1000;
  }
  EXPECT_GT(silent, 1000u);
  EXPECT_GT(unity_a, 1000u);
}

// Held in reset the codec is silent, and its registers come back at their
// reset values: powered down, still silent once the line is released.
TEST_F(Headphones, IsSilentFromAResetOn) {
  constexpr uint32_t kBsrrl = gpio::base('D') + gpio::BSRRL, kBsrrh = gpio::base('D') + gpio::BSRRH;
  ASSERT_EQ(play(0, 2 * kChunk), 0u);
  board.run_for(0.1);
  const vboard::Time low = board.now();
  board.write16(kBsrrh, 1u << Cs43l22::kResetPin);
  board.run_for(0.05);
  EXPECT_TRUE(board.codec().in_reset());
  board.write16(kBsrrl, 1u << Cs43l22::kResetPin);
  board.run_for(0.05);
  EXPECT_FALSE(board.codec().powered());
  const std::vector<int16_t> out = signal();
  const size_t first_silent = frame_after(low);
  ASSERT_GT(first_silent, 1000u);
  EXPECT_TRUE(frames_at(out, 0, first_silent - 1, -21.5, -21.5));
  EXPECT_TRUE(frames_at(out, first_silent, board.spi3().frames(), kSilent, kSilent));
}

// The application image playing its sound: the codec as the report shows it,
// and the headphone file.
TEST(HeadphonesOfTheApplication, ReportAndWavShowTheCodecAndItsOutput) {
  vboard::Board board(larkspur_test::image_path("firmware/larkspur.elf"));
  larkspur_test::WavCapture heard(board, vboard::WavOut::Signal::kHeadphones, vboard::from_seconds(0.5));
  board.run_for(0.5);
  const nlohmann::json j = vboard::report_json(board);
  EXPECT_EQ(j["codec"]["powered"], true);
  EXPECT_EQ(j["codec"]["headphones_on"], true);
  EXPECT_EQ(j["codec"]["master_volume_a"], 0xCB);
  EXPECT_EQ(j["codec"]["master_volume_b"], 0xCB);
  EXPECT_EQ(j["codec"]["in_reset"], false);
  const std::string text = vboard::report_text(board);
  EXPECT_NE(text.find("CS43L22       powered up, headphones on, master volume A 0xCB B 0xCB\n"), std::string::npos)
      << text;

  const std::vector<int16_t> out = board.codec().headphones(board.spi3());
  const auto &slots = board.spi3().slots();
  ASSERT_EQ(out.size(), 2 * board.spi3().frames());
  size_t loud = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_LE(std::abs(out[i] - shaped(slots[i], -21.5)), 1) << "sample " << i;
    loud += std::abs(out[i]) > 100;
  }
  EXPECT_GT(loud, out.size() / 10) << "the sound is heard";

  const larkspur_test::WavFile wav = heard.finish();
  ASSERT_TRUE(wav.opened);
  EXPECT_EQ(wav.rate, 15997);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.samples, out);
}

}  // namespace

// The WAV player called in the image: its state table (every call in every
// state, with the result, the new state and exactly the driver calls it
// makes), and the end of the data from the DMA interrupt: a single play
// stopping, a loop starting the data again, and what a failed codec step
// leaves to the loop.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver_calls.h"
#include "firmware.h"
#include "i2c_history.h"
#include "registers.h"
#include "vboard/board.h"

using larkspur_test::DriverCalls;
using vboard::Board;
using vboard::Stop;

namespace {

namespace cs43l22 = larkspur_test::cs43l22;

enum State : uint8_t { kNoInit = 0, kInitOk = 1, kPlay = 2, kPause = 3, kStop = 4 };
const char *name(uint32_t s) {
  static const char *const kNames[] = {"NO_INIT", "INIT_OK", "PLAY", "PAUSE", "STOP"};
  return s < 5 ? kNames[s] : "?";
}

constexpr uint32_t kSuccess = 1, kError = 0;
constexpr uint32_t kWavOk = 0, kWavInitErr = 1, kWavFrqErr = 9, kWaveBpsErr = 11;

// Sample i of the crafted images: any 65,536 in a row differ.
uint16_t sample(uint32_t i) { return static_cast<uint16_t>(i * 40503u + 0x1234u); }

// The images the player is given: the shipped sound in flash, and crafted
// ones that the tests write into RAM above the stack.
enum Image { kShipped, kMono32k, kStereo32k, kMono11k, kMono8k, kEightBit, kRate7999, kImages };
struct Crafted {
  const char *label;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint32_t samples;
};
constexpr Crafted kCrafted[kImages] = {
    {"shipped", 0, 0, 0, 0},        {"mono32k", 1, 32000, 16, 2000}, {"stereo32k", 2, 32000, 16, 2000},
    {"mono11k", 1, 11025, 16, 600}, {"mono8k", 1, 8000, 16, 600},    {"eight_bit", 1, 8000, 8, 600},
    {"rate7999", 1, 7999, 16, 600},
};
constexpr uint32_t kDescriptors = Board::kRamBase + 0x1000;  // one ZQ_WAV of 8 bytes per image
constexpr uint32_t kImageArea = Board::kRamBase + 0x2000;
constexpr uint32_t kHeader = 44;

// A 16-bit RIFF/WAVE image with a 16-byte format chunk.
std::vector<uint8_t> wav_bytes(const Crafted &c) {
  const uint32_t data = 2 * c.samples;
  std::vector<uint8_t> b(kHeader + data);
  auto put = [&](uint32_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint16_t align = static_cast<uint16_t>(c.channels * c.bits / 8);
  std::memcpy(&b[0], "RIFF", 4);
  put(4, static_cast<uint32_t>(b.size() - 8), 4);
  std::memcpy(&b[8], "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, c.channels, 2);
  put(24, c.rate, 4);
  put(28, c.rate * align, 4);
  put(32, align, 2);
  put(34, c.bits, 2);
  std::memcpy(&b[36], "data", 4);
  put(40, data, 4);
  for (uint32_t i = 0; i < c.samples; ++i) put(kHeader + 2 * i, sample(i), 2);
  return b;
}

// One call into the player, or the driver's end of the buffer (the
// interrupt's callback, called here from the main program).
struct Op {
  enum Kind { kInit, kLoop, kSingle, kPause, kResume, kStop, kVolume, kEndOfBuffer, kGetSample } kind;
  Image image = kShipped;
  uint8_t volume = 70;
  bool codec_absent = false;  // for the length of this call
};
Op init() { return {Op::kInit}; }
Op init_without_codec() { return {Op::kInit, kShipped, 70, true}; }
Op loop(Image i, uint8_t volume = 70) { return {Op::kLoop, i, volume}; }
Op single(Image i, uint8_t volume = 70) { return {Op::kSingle, i, volume}; }
Op loop_without_codec(Image i) { return {Op::kLoop, i, 70, true}; }
Op pause() { return {Op::kPause}; }
Op resume() { return {Op::kResume}; }
Op stop() { return {Op::kStop}; }
Op volume(uint8_t v) { return {Op::kVolume, kShipped, v}; }
Op end_of_buffer() { return {Op::kEndOfBuffer}; }
Op get_sample() { return {Op::kGetSample}; }

// How the player got into the state that a case starts from.
using Ops = std::vector<Op>;
const Ops kFromNoInit = {};
const Ops kFromInitOk = {init()};
const Ops kFromLoop = {init(), loop(kShipped)};
const Ops kFromSingle = {init(), single(kShipped)};
const Ops kFromLoopPaused = {init(), loop(kShipped), pause()};
const Ops kFromSinglePaused = {init(), single(kShipped), pause()};
const Ops kFromLoopStopped = {init(), loop(kShipped), stop()};
const Ops kFromSingleStopped = {init(), single(kShipped), stop()};

class PlayerBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.run_to("player_idle", 0.1), Stop::kCondition);
    ASSERT_LE(board.sym("_end"), kDescriptors);
    uint32_t at = kImageArea;
    for (int i = kMono32k; i < kImages; ++i) {
      const std::vector<uint8_t> b = wav_bytes(kCrafted[i]);
      board.write(at, b.data(), b.size());
      board.write32(kDescriptors + 8 * i, at);
      board.write32(kDescriptors + 8 * i + 4, static_cast<uint32_t>(b.size()));
      table_[i] = at;
      size_[i] = static_cast<uint32_t>(b.size());
      at += (static_cast<uint32_t>(b.size()) + 3) & ~3u;
    }
    ASSERT_LE(at, Board::kRamBase + Board::kRamSize);
    table_[kShipped] = board.read32(board.sym("m32k16b_wav"));
    size_[kShipped] = board.read32(board.sym("m32k16b_wav") + 4);
  }

  uint32_t descriptor(Image i) { return i == kShipped ? board.sym("m32k16b_wav") : kDescriptors + 8 * i; }
  // "mono32k+44" for an address inside a known image.
  std::string label(uint32_t addr) const {
    for (int i = 0; i < kImages; ++i)
      if (addr >= table_[i] && addr < table_[i] + size_[i])
        return std::string(kCrafted[i].label) + "+" + std::to_string(addr - table_[i]);
    return DriverCalls::hex(addr);
  }

  std::optional<uint32_t> run(const Op &op) {
    board.codec().absent = op.codec_absent;
    std::optional<uint32_t> r;
    switch (op.kind) {
      case Op::kInit: r = board.call("ZQ_CS43L22_Init"); break;
      case Op::kLoop: r = board.call("ZQ_CS43L22_PlayWAVLoop", {descriptor(op.image), op.volume}); break;
      case Op::kSingle: r = board.call("ZQ_CS43L22_PlayWAVSingle", {descriptor(op.image), op.volume}); break;
      case Op::kPause: board.call("ZQ_CS43L22_PauseWAV"); break;
      case Op::kResume: board.call("ZQ_CS43L22_ResumeWAV"); break;
      case Op::kStop: board.call("ZQ_CS43L22_StopWAV"); break;
      case Op::kVolume: board.call("ZQ_CS43L22_SetVolume", {op.volume}); break;
      case Op::kEndOfBuffer: board.call("EVAL_AUDIO_TransferComplete_CallBack", {0xDEADBEEF, 0x1234}); break;
      case Op::kGetSample: r = board.call("EVAL_AUDIO_GetSampleCallBack") & 0xFFFF; break;
    }
    board.codec().absent = false;
    return r;
  }

  uint32_t state() { return board.read8(board.sym("cs43l22_status")); }
  uint32_t wav_start() { return board.read32(board.sym("wav_start")); }
  std::vector<uint8_t> my_wav() {
    std::vector<uint8_t> r(32);
    board.read(board.sym("my_wav"), r.data(), r.size());
    return r;
  }
  void set_my_wav(uint8_t fill) {
    const std::vector<uint8_t> v(32, fill);
    board.write(board.sym("my_wav"), v.data(), v.size());
  }
  const std::vector<uint16_t> &slots() { return board.spi3().slots(); }

  Board board{larkspur_test::image_path("tests/images/player_image.elf")};
  DriverCalls calls{board, [this](uint32_t a) { return label(a); }};
  uint32_t table_[kImages] = {}, size_[kImages] = {};
};

// ---- the state table -------------------------------------------------------

enum class Record { kKept, kCleared, kAny };

struct Case {
  const char *name;
  Ops from;
  Op op;
  std::optional<uint32_t> result;
  uint32_t state;
  std::vector<std::string> calls;  // the driver calls the op makes, in order
  Record my_wav = Record::kKept;
  const char *wav_start = nullptr;  // its label afterwards; none: unchanged
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class PlayerState : public PlayerBoard, public ::testing::WithParamInterface<Case> {};

TEST_P(PlayerState, ResultStateAndDriverCalls) {
  const Case &c = GetParam();
  for (const Op &op : c.from) run(op);
  const uint32_t start_before = wav_start();
  if (c.my_wav != Record::kAny) set_my_wav(0xA5);
  const size_t mark = calls.mark();

  const std::optional<uint32_t> result = run(c.op);

  EXPECT_EQ(result, c.result);
  EXPECT_STREQ(name(state()), name(c.state));
  EXPECT_EQ(calls.since(mark), c.calls);
  if (c.my_wav == Record::kKept) {
    EXPECT_EQ(my_wav(), std::vector<uint8_t>(32, 0xA5)) << "my_wav was written";
  } else if (c.my_wav == Record::kCleared) {
    EXPECT_EQ(my_wav(), std::vector<uint8_t>(32, 0)) << "my_wav not cleared";
  }
  EXPECT_EQ(label(wav_start()), c.wav_start ? c.wav_start : label(start_before));
  EXPECT_TRUE(board.errors().empty()) << board.errors().front();
}

const std::string kSetClock = "ZQ_AUDIO_SetI2SClock()", kInit = "EVAL_AUDIO_Init(2, 70, 48000)";
const std::string kPlayShipped = "EVAL_AUDIO_Play(shipped+44, 902792)";
const std::string kRestart16k = "ZQ_AUDIO_InitNew(2, 70, 16000)";
const std::string kStop1 = "EVAL_AUDIO_Stop(1)";
const std::string kPlayMono32k = "EVAL_AUDIO_Play(mono32k+44, 4000)";

const Case kCases[] = {
    // Initialisation: once, and again only after a failure.
    {"InitInNoInit", kFromNoInit, init(), kSuccess, kInitOk, {kSetClock, kInit}, Record::kCleared},
    {"InitFailsWithoutCodec", kFromNoInit, init_without_codec(), kError, kNoInit, {kSetClock, kInit}, Record::kCleared},
    {"InitAgainAfterAFailure", {init_without_codec()}, init(), kSuccess, kInitOk, {kSetClock, kInit}, Record::kCleared},
    {"InitTwice", kFromInitOk, init(), kError, kInitOk, {}},
    {"InitWhilePlaying", kFromLoop, init(), kError, kPlay, {}},
    {"InitWhilePaused", kFromLoopPaused, init(), kError, kPause, {}},
    {"InitWhenStopped", kFromLoopStopped, init(), kError, kStop, {}},

    // Play: refused unless initialised or stopped, before the image is read.
    {"PlayRefusedInNoInit", kFromNoInit, loop(kMono32k), kWavInitErr, kNoInit, {}},
    {"PlayRefusedAfterAFailedInit", {init_without_codec()}, single(kMono32k), kWavInitErr, kNoInit, {}},
    {"PlayRefusedWhilePlaying", kFromLoop, single(kMono32k), kWavInitErr, kPlay, {}},
    {"PlayRefusedWhilePaused", kFromSinglePaused, loop(kMono32k), kWavInitErr, kPause, {}},
    {"LoopInInitOk",
     kFromInitOk,
     loop(kShipped),
     kWavOk,
     kPlay,
     {kRestart16k, kPlayShipped},
     Record::kAny,
     "shipped+44"},
    {"SingleInStop",
     kFromLoopStopped,
     single(kMono32k),
     kWavOk,
     kPlay,
     {kRestart16k, kPlayMono32k},
     Record::kAny,
     "mono32k+44"},
    // The driver's rate: the file's for stereo, half of it for mono; the volume as given.
    {"RateOfStereo32000",
     kFromInitOk,
     single(kStereo32k),
     kWavOk,
     kPlay,
     {"ZQ_AUDIO_InitNew(2, 70, 32000)", "EVAL_AUDIO_Play(stereo32k+44, 4000)"},
     Record::kAny,
     "stereo32k+44"},
    {"RateOfMono11025",
     kFromSingleStopped,
     loop(kMono11k),
     kWavOk,
     kPlay,
     {"ZQ_AUDIO_InitNew(2, 70, 5512)", "EVAL_AUDIO_Play(mono11k+44, 1200)"},
     Record::kAny,
     "mono11k+44"},
    {"RateOfMono8000AndVolume150",
     kFromInitOk,
     single(kMono8k, 150),
     kWavOk,
     kPlay,
     {"ZQ_AUDIO_InitNew(2, 150, 4000)", "EVAL_AUDIO_Play(mono8k+44, 1200)"},
     Record::kAny,
     "mono8k+44"},
    {"VolumeZeroAsGiven",
     kFromInitOk,
     loop(kMono32k, 0),
     kWavOk,
     kPlay,
     {"ZQ_AUDIO_InitNew(2, 0, 16000)", kPlayMono32k},
     Record::kAny,
     "mono32k+44"},
    // A rejected image: the check's code; state, loop flag and wav_start kept.
    {"RejectedInInitOk", kFromInitOk, loop(kEightBit), kWaveBpsErr, kInitOk, {}, Record::kAny},
    {"RejectedInStop", kFromLoopStopped, single(kRate7999), kWavFrqErr, kStop, {}, Record::kAny},
    {"RejectedLoopKeepsTheFlag", {init(), loop(kEightBit)}, end_of_buffer(), std::nullopt, kInitOk, {}, Record::kAny},
    // The driver does not come up again: no play, and a later play may try again.
    {"RestartFailsWithoutCodec",
     kFromInitOk,
     loop_without_codec(kMono32k),
     kWavInitErr,
     kStop,
     {kRestart16k},
     Record::kAny,
     "mono32k+44"},
    {"PlayAfterAFailedRestart",
     {init(), loop_without_codec(kMono32k)},
     single(kShipped),
     kWavOk,
     kPlay,
     {kRestart16k, kPlayShipped},
     Record::kAny,
     "shipped+44"},

    // Pause acts in PLAY only, resume in PAUSE only, stop in PLAY and PAUSE.
    {"PauseInNoInit", kFromNoInit, pause(), std::nullopt, kNoInit, {}},
    {"PauseInInitOk", kFromInitOk, pause(), std::nullopt, kInitOk, {}},
    {"PauseInPlay", kFromLoop, pause(), std::nullopt, kPause, {"EVAL_AUDIO_PauseResume(0)"}},
    {"PauseInPause", kFromLoopPaused, pause(), std::nullopt, kPause, {}},
    {"PauseInStop", kFromLoopStopped, pause(), std::nullopt, kStop, {}},
    {"ResumeInNoInit", kFromNoInit, resume(), std::nullopt, kNoInit, {}},
    {"ResumeInInitOk", kFromInitOk, resume(), std::nullopt, kInitOk, {}},
    {"ResumeInPlay", kFromLoop, resume(), std::nullopt, kPlay, {}},
    {"ResumeInPause", kFromLoopPaused, resume(), std::nullopt, kPlay, {"EVAL_AUDIO_PauseResume(1)"}},
    {"ResumeInStop", kFromLoopStopped, resume(), std::nullopt, kStop, {}},
    {"StopInNoInit", kFromNoInit, stop(), std::nullopt, kNoInit, {}},
    {"StopInInitOk", kFromInitOk, stop(), std::nullopt, kInitOk, {}},
    {"StopInPlay", kFromSingle, stop(), std::nullopt, kStop, {kStop1}},
    {"StopInPause", kFromLoopPaused, stop(), std::nullopt, kStop, {kStop1}},
    {"StopInStop", kFromLoopStopped, stop(), std::nullopt, kStop, {}},

    // Volume in every state, passed on as given.
    {"VolumeInNoInit", kFromNoInit, volume(40), std::nullopt, kNoInit, {"EVAL_AUDIO_VolumeCtl(40)"}},
    {"VolumeInInitOk", kFromInitOk, volume(0), std::nullopt, kInitOk, {"EVAL_AUDIO_VolumeCtl(0)"}},
    {"VolumeInPlay", kFromLoop, volume(150), std::nullopt, kPlay, {"EVAL_AUDIO_VolumeCtl(150)"}},
    {"VolumeInPause", kFromLoopPaused, volume(100), std::nullopt, kPause, {"EVAL_AUDIO_VolumeCtl(100)"}},
    {"VolumeInStop", kFromLoopStopped, volume(255), std::nullopt, kStop, {"EVAL_AUDIO_VolumeCtl(255)"}},

    // The end of the buffer: a loop starts the same data again unless stopped;
    // a single play stops. The callback's arguments do not count.
    {"EndInNoInit", kFromNoInit, end_of_buffer(), std::nullopt, kNoInit, {}},
    {"EndInInitOk", kFromInitOk, end_of_buffer(), std::nullopt, kInitOk, {}},
    {"LoopEndInPlay", kFromLoop, end_of_buffer(), std::nullopt, kPlay, {kPlayShipped}, Record::kAny},
    {"LoopEndInPause", kFromLoopPaused, end_of_buffer(), std::nullopt, kPause, {kPlayShipped}, Record::kAny},
    {"LoopEndInStop", kFromLoopStopped, end_of_buffer(), std::nullopt, kStop, {}, Record::kAny},
    {"SingleEndInPlay", kFromSingle, end_of_buffer(), std::nullopt, kStop, {kStop1}, Record::kAny},
    {"SingleEndInPause", kFromSinglePaused, end_of_buffer(), std::nullopt, kStop, {kStop1}, Record::kAny},
    {"SingleEndInStop", kFromSingleStopped, end_of_buffer(), std::nullopt, kStop, {}, Record::kAny},
    {"SilentSampleInPlay", kFromLoop, get_sample(), 0u, kPlay, {}},
    {"SilentSampleInNoInit", kFromNoInit, get_sample(), 0u, kNoInit, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, PlayerState, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the end of the data, from the DMA interrupt ----------------------------

class Player : public PlayerBoard {
 protected:
  static constexpr uint32_t kSamples = 2000;  // of mono32k: 1,000 frames, 62.5 ms a pass

  void start(Op play) {
    ASSERT_EQ(run(init()), kSuccess);
    mark_ = calls.mark();
    ASSERT_EQ(run(play), kWavOk);
  }
  // Slots [from, to) carry mono32k's samples from its first one, pass after pass.
  ::testing::AssertionResult passes(size_t from, size_t to) {
    if (slots().size() < to) return ::testing::AssertionFailure() << "only " << slots().size() << " slots";
    for (size_t i = from; i < to; ++i)
      if (slots()[i] != sample(static_cast<uint32_t>(i % kSamples)))
        return ::testing::AssertionFailure() << "slot " << i << " is " << slots()[i];
    return ::testing::AssertionSuccess();
  }
  // Interrupt restarts among the calls since the play.
  size_t restarts() {
    size_t n = 0;
    for (const auto &c : calls.since(mark_)) n += c == kPlayMono32k + " in IRQ 47";
    return n;
  }

  size_t mark_ = 0;
};

TEST_F(Player, SinglePlayEndsInStopFromTheInterruptWithTheCodecInReset) {
  start(single(kMono32k));
  const size_t bus = board.i2c1().history().size();
  ASSERT_EQ(board.run_until([&] { return state() == kStop; }, 0.2), Stop::kCondition);
  board.run_for(0.01);
  EXPECT_EQ(calls.since(mark_), (std::vector<std::string>{kRestart16k, kPlayMono32k, kStop1 + " in IRQ 47"}));
  // Muted and powered down over the bus, then held in reset.
  const std::string stop_traffic = larkspur_test::bus_notation(board.i2c1().history(), bus);
  EXPECT_NE(stop_traffic.find("S 94 A 04 A FF A P"), std::string::npos) << stop_traffic;
  EXPECT_NE(stop_traffic.find("S 94 A 02 A 9F A P"), std::string::npos) << stop_traffic;
  EXPECT_TRUE(board.codec().in_reset());
  // Every sample once; the transmitter then ran dry and was stopped.
  EXPECT_TRUE(passes(0, kSamples));
  EXPECT_EQ(board.spi3().first_underrun_slot(), kSamples);
  EXPECT_FALSE(board.spi3().transmitting());
  EXPECT_EQ(board.read32(larkspur_test::dma1::kStream7 + larkspur_test::dma1::SxCR) & larkspur_test::dma1::EN, 0u);
  EXPECT_TRUE(board.errors().empty());
}

TEST_F(Player, LoopPlayStartsTheSameDataAgainAtEachEnd) {
  start(loop(kMono32k));
  board.run_for(3.5 * kSamples / 2 / 15997.02);
  EXPECT_EQ(state(), kPlay);
  EXPECT_EQ(restarts(), 3u);
  EXPECT_EQ(calls.since(mark_).size(), 2 + restarts()) << "only the restarts after the play";
  EXPECT_TRUE(passes(0, slots().size()));
  EXPECT_GE(slots().size(), 3 * kSamples);
  EXPECT_EQ(board.spi3().underruns(), 0u);
  EXPECT_TRUE(board.errors().empty());
}

// A pause or a stop whose codec step fails leaves the stream running. At its
// end a paused loop starts the data again; a stopped one does not.
struct FailedStep {
  const char *name;
  Op op;
  uint8_t misread_reg;  // the register whose read-back fails the step
  uint32_t state;
  bool restarts;
};
void PrintTo(const FailedStep &f, std::ostream *os) { *os << f.name; }

class LoopAfterFailedStep : public Player, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(LoopAfterFailedStep, EndOfTheBuffer) {
  const FailedStep &f = GetParam();
  start(loop(kMono32k));
  board.run_for(0.01);
  board.codec().misread[f.misread_reg] = 0x5A;
  run(f.op);
  ASSERT_EQ(state(), f.state);
  board.run_for(2.5 * kSamples / 2 / 15997.02);
  EXPECT_EQ(state(), f.state);
  if (f.restarts) {
    EXPECT_EQ(restarts(), 2u);
    EXPECT_TRUE(passes(0, slots().size()));
    EXPECT_EQ(board.spi3().underruns(), 0u);
  } else {
    EXPECT_EQ(restarts(), 0u);
    // The pass under way ends, then the transmitter runs dry.
    EXPECT_TRUE(passes(0, kSamples));
    EXPECT_EQ(board.spi3().first_underrun_slot(), kSamples);
    EXPECT_TRUE(board.spi3().transmitting());
    for (size_t i = kSamples; i < slots().size(); ++i) ASSERT_EQ(slots()[i], 0) << "slot " << i;
  }
  EXPECT_TRUE(board.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopAfterFailedStep,
    ::testing::Values(FailedStep{"PauseWhoseMuteFails", pause(), cs43l22::kPowerCtl2.map, kPause, true},
                      FailedStep{"StopWhosePowerDownFails", stop(), cs43l22::kPowerCtl1.map, kStop, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// I2S3 taking DMA1 stream 7's half-words in batches against one transfer per
// request: the same run both ways gives the same slots with the same times,
// the same core accesses with the same values at the same times (NDTR, the
// flags, SR), the same interrupt entries and the same cycle counts; with the
// slots kept and with nothing taking them until a frame sink comes late.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "firmware.h"
#include "registers.h"
#include "same_runs.h"
#include "vboard/board.h"

namespace dma1 = larkspur_test::dma1;
namespace nvic = larkspur_test::nvic;
namespace spi3 = larkspur_test::spi3;
using larkspur_test::same;
using vboard::Board;
using vboard::Time;
using Script = std::function<void(Board &, std::vector<uint64_t> &seen)>;

namespace {

// What the tests compare of one run.
struct Observed : vboard::SpiI2s::FrameSink {
  using Access = std::tuple<Time, uint32_t, uint32_t, uint8_t, bool, uint32_t, bool>;
  using Entry = std::tuple<int, Time, uint64_t>;
  using Sent = std::tuple<Time, uint16_t, uint16_t>;
  std::vector<Sent> frames;
  std::vector<Entry> entries;
  std::vector<uint16_t> slots;
  std::vector<Time> slot_times;
  std::vector<Access> accesses;
  std::vector<uint64_t> ends;  // counts, registers and flags at the end
  std::vector<uint64_t> seen;  // what the script itself read

  void frame(const vboard::SpiI2s::Frame &f) override { frames.emplace_back(f.start, f.left, f.right); }
};

// One run of `script` on a fresh board of `image`. Kept: the slots recorded
// and a frame sink from the start; otherwise nothing takes the slots, and a
// sink comes only for a last millisecond.
Observed run(const std::string &image, bool bulk, bool kept, const Script &script) {
  Board b(larkspur_test::image_path(image));
  Observed o;
  b.shortcuts = bulk;
  b.spi3().record = kept;
  if (kept) b.spi3().add_frame_sink(&o);
  b.set_bus_trace(true);
  b.on_exception_entry = [&](int exc) { o.entries.emplace_back(exc, b.now(), b.cycles()); };
  script(b, o.seen);
  if (!kept) {
    b.spi3().add_frame_sink(&o);
    b.run_for(0.001);
  }
  b.spi3().remove_frame_sink(&o);
  o.slots = b.spi3().slots();
  for (uint64_t i = 0; i < o.slots.size(); ++i) o.slot_times.push_back(b.spi3().slot_start(i));
  for (const vboard::BusAccess &a : b.bus_trace())
    o.accesses.emplace_back(a.time, a.pc, a.addr, a.size, a.write, a.value, a.gated);
  const vboard::Dma &dma = b.dma1();
  const uint32_t s7 = dma1::stream(7);
  o.ends = {dma.reg(dma1::HISR),
            dma.reg(s7 + dma1::SxCR),
            dma.reg(s7 + dma1::SxNDTR),
            b.spi3().reg(spi3::SR),
            b.spi3().frames(),
            b.spi3().underruns(),
            b.spi3().first_underrun_slot().value_or(~0ull),
            dma.transfer_complete_events(7),
            b.cycles(),
            b.busy_cycles(),
            static_cast<uint64_t>(b.now()),
            b.errors().size()};
  return o;
}

struct Scenario {
  const char *name;
  const char *image;
  Script script;
  // What the run must show, so that the comparison covers it.
  std::function<void(Board &)> check;
};
void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

void stream_up(Board &b, uint32_t freq = 32000) {
  ASSERT_EQ(b.run_to("stream_idle", 0.1), vboard::Stop::kCondition);
  b.call("stream_clock_init");
  b.call("stream_i2s_init", {freq});
  b.call("stream_dma_init");
}

void player_up(Board &b) {
  ASSERT_EQ(b.run_to("player_idle", 0.1), vboard::Stop::kCondition);
  ASSERT_EQ(b.call("ZQ_CS43L22_Init"), 1u);
  ASSERT_EQ(b.call("ZQ_CS43L22_PlayWAVLoop", {b.sym("m32k16b_wav"), 70}), 0u);
}

const Scenario kScenarios[] = {
    // Boot, then more than two passes through the sound: seven chunks a pass.
    {"ShippedImage", "firmware/larkspur.elf", [](Board &b, auto &) { b.run_for(32.0); },
     [](Board &b) { EXPECT_GE(b.spi3().frames(), 31 * 15990u); }},
    // Paused mid-chunk, resumed from where it stopped across a chunk's end,
    // paused and resumed at once, then stopped.
    {"PlayerPauseResumeStop", "tests/images/player_image.elf",
     [](Board &b, auto &) {
       player_up(b);
       b.run_for(0.7);
       b.call("ZQ_CS43L22_PauseWAV");
       b.run_for(0.3);
       b.call("ZQ_CS43L22_ResumeWAV");
       b.run_for(2.6);
       b.call("ZQ_CS43L22_PauseWAV");
       b.call("ZQ_CS43L22_ResumeWAV");
       b.run_for(0.5);
       b.call("ZQ_CS43L22_StopWAV");
       b.run_for(0.1);
     },
     [](Board &b) {
       // Two pauses, a chunk's end and the stop.
       EXPECT_EQ(b.dma1().transfer_complete_events(7), 4u);
       EXPECT_FALSE(b.spi3().transmitting());
     }},
    // Software disables a few nanoseconds and a slot's half after a slot
    // began: EN, the flags and NDTR as they read at once and once the item
    // in flight has gone; each time enabled again from where it stopped.
    {"SoftwareDisable", "tests/images/stream_image.elf",
     [](Board &b, std::vector<uint64_t> &seen) {
       stream_up(b);
       b.write32(nvic::ICER + 4, 1u << (dma1::kStream7Irq - 32));
       b.call("stream_play", {b.sym("stream_flash_buf"), 60000});
       b.run_for(0.01);
       for (const Time after : {Time{10'000}, Time{15'600'000}}) {
         const Time start = b.spi3().slot_start(2 * b.spi3().frames() + 2);
         b.run_for(vboard::to_seconds(start + after - b.now()));
         const uint32_t cr = b.read32(dma1::kStream7 + dma1::SxCR);
         b.write32(dma1::kStream7 + dma1::SxCR, cr & ~dma1::EN);
         for (int i = 0; i < 2; ++i) {
           seen.insert(seen.end(), {static_cast<uint64_t>(b.now()), b.read32(dma1::kStream7 + dma1::SxCR),
                                    b.read32(dma1::kBase + dma1::HISR), b.read32(dma1::kStream7 + dma1::SxNDTR)});
           b.run_for(100e-9);
         }
         const uint32_t left = b.read32(dma1::kStream7 + dma1::SxNDTR);
         b.write32(dma1::kBase + dma1::HIFCR, dma1::kStream7Flags);
         b.write32(dma1::kStream7 + dma1::SxM0AR, b.sym("stream_flash_buf") + 2 * (60000 - left));
         b.write32(dma1::kStream7 + dma1::SxCR, cr);
         b.run_for(0.01);
       }
     },
     [](Board &b) { EXPECT_EQ(b.dma1().transfer_complete_events(7), 2u); }},
    // The chunk ends with the interrupt masked: the transmitter runs dry.
    {"Underrun", "tests/images/stream_image.elf",
     [](Board &b, auto &) {
       stream_up(b);
       b.write32(nvic::ICER + 4, 1u << (dma1::kStream7Irq - 32));
       b.call("stream_play", {b.sym("stream_flash_buf"), 3000});
       b.run_for(0.2);
     },
     [](Board &b) { EXPECT_GT(b.spi3().underruns(), 1000u); }},
    // The stream reads past the end of flash: a transfer error, then underruns.
    {"PastTheEndOfFlash", "tests/images/stream_image.elf",
     [](Board &b, auto &) {
       stream_up(b);
       b.call("stream_play", {0x080F'FFFC - 2 * 5000, 9000});
       b.run_for(0.5);
     },
     [](Board &b) {
       EXPECT_TRUE(b.dma1().flags(7) & vboard::Dma::TEIF);
       EXPECT_EQ(b.dma1().reg(dma1::stream(7) + dma1::SxNDTR), 9000u - 5002u);
     }},
};

class BulkExact : public ::testing::TestWithParam<std::tuple<Scenario, bool>> {};

TEST_P(BulkExact, SameAsOneTransferAtATime) {
  const auto &[s, kept] = GetParam();
  const Observed bulk = run(s.image, true, kept, [&](Board &b, std::vector<uint64_t> &seen) {
    s.script(b, seen);
    s.check(b);
  });
  const Observed single = run(s.image, false, kept, s.script);
  EXPECT_TRUE(same("frames", bulk.frames, single.frames));
  EXPECT_TRUE(same("slots", bulk.slots, single.slots));
  EXPECT_TRUE(same("slot times", bulk.slot_times, single.slot_times));
  EXPECT_TRUE(same("core accesses", bulk.accesses, single.accesses));
  EXPECT_TRUE(same("interrupt entries", bulk.entries, single.entries));
  EXPECT_TRUE(same("counts and registers at the end", bulk.ends, single.ends));
  EXPECT_TRUE(same("the script's reads", bulk.seen, single.seen));
}

INSTANTIATE_TEST_SUITE_P(Runs, BulkExact, ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Kept" : "Unkept");
                         });

// Three hours of the stream image's buffer in a loop at 48 kHz (an odd
// divider): the frames that leave at the end, and the slot times the board
// reports for them, stand where the exact product of slot index and slot
// length puts them, to the picosecond.
TEST(BulkTiming, FramesHoursIntoARunStartToThePicosecond) {
  Board b(larkspur_test::image_path("tests/images/stream_image.elf"));
  b.spi3().record = false;
  stream_up(b, 48000);
  b.write32(b.sym("stream_loop"), 1);
  b.call("stream_play", {b.sym("stream_flash_buf"), 451396});
  ASSERT_EQ(b.run_for(3 * 3600.0), vboard::Stop::kDeadline);
  Observed late;
  const uint64_t first = b.spi3().frames();
  b.spi3().add_frame_sink(&late);
  b.run_for(0.001);
  b.spi3().remove_frame_sink(&late);
  ASSERT_GT(late.frames.size(), 40u);

  const uint32_t i2spr = b.spi3().reg(spi3::I2SPR);
  ASSERT_TRUE(i2spr & 0x100) << "an odd divider";
  const unsigned __int128 d = 2 * (i2spr & 0xFF) + 1, hz = b.rcc().clocks().i2s_hz;
  // With the master clock on, a frame lasts 256 I2S clocks per D.
  const unsigned __int128 frame_num = 256 * d * static_cast<uint64_t>(vboard::kPsPerSecond);  // over hz
  const Time t0 = *b.spi3().first_frame_time();
  for (size_t i = 0; i < late.frames.size(); ++i) {
    const unsigned __int128 slot = 2 * (first + i);
    const Time exact = t0 + static_cast<Time>(slot * frame_num / 2 / hz);
    ASSERT_EQ(std::get<0>(late.frames[i]), exact) << "frame " << first + i;
    const Time right = t0 + static_cast<Time>((slot + 1) * frame_num / 2 / hz);
    ASSERT_EQ(b.spi3().slot_start(static_cast<uint64_t>(slot) + 1), right) << "right slot of frame " << first + i;
  }
  EXPECT_EQ(b.spi3().underruns(), 0u);
}

}  // namespace

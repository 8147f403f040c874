// The board's shortcuts change nothing observable: the image's boot, its
// playback, the player's pause, resume and stop, the whole fault campaign,
// flags that first show on a chosen poll and runs to a function that a
// polling loop calls, each run with the shortcuts on and off, give the same
// stops, the same time of every event to the picosecond, the same cycle and
// instruction counts, bus accesses, pin and I2C histories, I2S slots and
// their times, core registers and RAM. The side with the shortcuts on reuses
// one board through reset(), as a fresh boot of the same image keeps its
// translations. Loops of other shapes, called in a test image, are compared
// the same way, and a host write to flash drops what was translated from it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fault_campaign.h"
#include "firmware.h"
#include "same_runs.h"
#include "vboard/board.h"

using larkspur_test::campaign;
using larkspur_test::ExceptionEvent;
using larkspur_test::in_main_idle_loop;
using larkspur_test::same;
using vboard::Board;
using vboard::BusAccess;
using vboard::I2c;
using vboard::I2cEvent;
using vboard::PinChange;
using vboard::Reg;
using vboard::Stop;
using vboard::Time;

namespace {

const std::string kImage = larkspur_test::image_path("firmware/larkspur.elf");
const std::string kPlayerImage = larkspur_test::image_path("tests/images/player_image.elf");
const std::string kLoopImage = larkspur_test::image_path("tests/images/loop_image.elf");
constexpr double kBootBound = 1.0;

// Everything the two runs must agree on.
struct Record {
  std::vector<std::string> steps;  // each step's stop or call result
  std::vector<ExceptionEvent> exceptions;
  std::vector<BusAccess> bus;
  std::vector<PinChange> pins;
  std::vector<I2cEvent> i2c;
  std::vector<uint16_t> slots;
  std::vector<Time> slot_times;
  std::vector<uint32_t> regs;
  std::vector<uint8_t> ram, codec;
  std::vector<std::string> errors;
  Time now = 0;
  uint64_t cycles = 0, busy = 0, underruns = 0, tc_events = 0;
  std::optional<uint64_t> first_underrun;
  std::optional<Time> first_frame;
  std::optional<uint32_t> idle_pc;
  std::optional<std::string> fault;
};

// Starts recording on a board that has just been reset.
void record_events(Board &b, Record &r, bool bus_trace) {
  b.set_bus_trace(bus_trace);
  r.tc_events = b.dma1().transfer_complete_events(7);  // the count runs on across resets
  b.on_exception_entry = [&b, &r](int exc) {
    r.exceptions.push_back({exc, true, b.now(), b.cycles(), b.busy_cycles()});
  };
  b.on_exception_return = [&b, &r](int exc) {
    r.exceptions.push_back({exc, false, b.now(), b.cycles(), b.busy_cycles()});
  };
}

void finish(Board &b, Record &r) {
  b.on_exception_entry = nullptr;
  b.on_exception_return = nullptr;
  r.bus = b.bus_trace();
  for (char port = 'A'; port <= 'D'; ++port)
    for (const PinChange &c : b.gpio(port).history()) r.pins.push_back(c);
  r.i2c = b.i2c1().history();
  r.slots = b.spi3().slots();
  for (uint64_t i = 0; i < r.slots.size(); ++i) r.slot_times.push_back(b.spi3().slot_start(i));
  for (int i = 0; i <= static_cast<int>(Reg::XPSR); ++i) r.regs.push_back(b.reg(static_cast<Reg>(i)));
  r.ram.resize(Board::kRamSize);
  b.read(Board::kRamBase, r.ram.data(), r.ram.size());
  for (uint8_t n = 0; n < vboard::Cs43l22::kRegisters; ++n) r.codec.push_back(b.codec().reg(n));
  r.errors = b.errors();
  r.now = b.now();
  r.cycles = b.cycles();
  r.busy = b.busy_cycles();
  r.underruns = b.spi3().underruns();
  r.tc_events = b.dma1().transfer_complete_events(7) - r.tc_events;
  r.first_underrun = b.spi3().first_underrun_slot();
  r.first_frame = b.spi3().first_frame_time();
  r.idle_pc = b.idle_pc();
  r.fault = b.fault();
}

void expect_same(const Record &on, const Record &off, bool bus_trace) {
  EXPECT_TRUE(same("steps", on.steps, off.steps));
  EXPECT_TRUE(same("exceptions", on.exceptions, off.exceptions));
  if (bus_trace) {
    EXPECT_TRUE(same("bus accesses", on.bus, off.bus));
  }
  EXPECT_TRUE(same("pin changes", on.pins, off.pins));
  EXPECT_TRUE(same("I2C events", on.i2c, off.i2c));
  EXPECT_TRUE(same("I2S slots", on.slots, off.slots));
  EXPECT_TRUE(same("I2S slot times", on.slot_times, off.slot_times));
  EXPECT_TRUE(same("core registers", on.regs, off.regs));
  EXPECT_TRUE(same("RAM", on.ram, off.ram));
  EXPECT_TRUE(same("codec registers", on.codec, off.codec));
  EXPECT_TRUE(same("errors", on.errors, off.errors));
  EXPECT_EQ(on.now, off.now);
  EXPECT_EQ(on.cycles, off.cycles);
  EXPECT_EQ(on.busy, off.busy);
  EXPECT_EQ(on.underruns, off.underruns);
  EXPECT_EQ(on.tc_events, off.tc_events);
  EXPECT_EQ(on.first_underrun, off.first_underrun);
  EXPECT_EQ(on.first_frame, off.first_frame);
  EXPECT_EQ(on.idle_pc, off.idle_pc);
  EXPECT_EQ(on.fault, off.fault);
}

// A board of each kind: shortcuts on, reused through reset(); shortcuts off.
// Both start from zeroed RAM, as a fresh board does. The board with the
// shortcuts runs each scenario twice, with the bus trace and without it, as
// the skip of a polling loop fills the trace pass by pass and otherwise
// moves the clock at once.
class Both {
 public:
  // The stack guard as every run of the real image has it; a test image
  // without zeroed data below its stack has nothing to guard.
  explicit Both(const std::string &image, bool stack_guard = true)
      : on_(image), off_image_(image), guard_(stack_guard) {
    on_.set_stack_guard(guard_);
  }

  template <class Scenario>
  void compare(const std::function<void(Board &)> &inject, Scenario scenario) {
    Board b(off_image_);
    b.shortcuts = false;
    b.reset();
    b.set_stack_guard(guard_);
    Record off;
    inject(b);
    record_events(b, off, true);
    scenario(b, off);
    finish(b, off);

    for (const bool trace : {true, false}) {
      SCOPED_TRACE(trace ? "bus trace on" : "bus trace off");
      Record on;
      on_.reset();
      on_.fill_ram(0);
      larkspur_test::clear_faults(on_);
      inject(on_);
      record_events(on_, on, trace);
      scenario(on_, on);
      finish(on_, on);
      expect_same(on, off, trace);
    }
  }

 private:
  Board on_;
  std::string off_image_;
  bool guard_;
};

void step(Record &r, Stop s) { r.steps.push_back(vboard::to_string(s)); }

// The boot as the fault campaign runs it, then a moment of playback.
void boot_and_listen(Board &b, Record &r, double listen) {
  step(r, b.run_until([&] { return in_main_idle_loop(b); }, kBootBound));
  step(r, b.run_for(listen));
}

TEST(ShortcutsExact, BootToTheFirstFrameAndPlayback) {
  Both both(kImage);
  both.compare([](Board &) {},
               [](Board &b, Record &r) {
                 step(r, b.run_until([&] { return b.spi3().first_frame_time().has_value(); }, kBootBound));
                 boot_and_listen(b, r, 0.3);
               });
}

TEST(ShortcutsExact, PlayerPauseResumeStop) {
  Both both(kPlayerImage);
  both.compare([](Board &) {},
               [](Board &b, Record &r) {
                 step(r, b.run_to("player_idle", 0.1));
                 const uint32_t wav = b.sym("m32k16b_wav");
                 auto call = [&](const std::string &fn, const std::vector<uint32_t> &args) {
                   const std::optional<uint32_t> result = b.try_call(fn, args);
                   r.steps.push_back(fn + " -> " + (result ? std::to_string(*result) : "no return"));
                 };
                 call("ZQ_CS43L22_Init", {});
                 call("ZQ_CS43L22_PlayWAVLoop", {wav, 70});
                 step(r, b.run_for(0.05));
                 call("ZQ_CS43L22_PauseWAV", {});
                 step(r, b.run_for(0.02));
                 call("ZQ_CS43L22_ResumeWAV", {});
                 step(r, b.run_for(0.05));
                 call("ZQ_CS43L22_StopWAV", {});
                 step(r, b.run_for(0.02));
                 call("ZQ_CS43L22_PlayWAVSingle", {wav, 100});
                 step(r, b.run_for(0.03));
               });
}

// A run to a function that a polling loop calls on every pass stops at each call.
TEST(ShortcutsExact, RunToAFunctionThePollingLoopCalls) {
  Both both(kImage);
  both.compare([](Board &) {},
               [](Board &b, Record &r) {
                 for (int i = 0; i < 3000; ++i) {
                   step(r, b.run_for(1e-7));  // off the function's first block
                   const Stop s = b.run_to("I2C_GetFlagStatus", kBootBound);
                   r.steps.push_back(std::string(vboard::to_string(s)) + " at " + std::to_string(b.now()));
                 }
               });
}

// Every case of the fault campaign, on one reused board against fresh ones.
TEST(ShortcutsExact, EveryFaultCampaignCase) {
  Both both(kImage);
  for (const larkspur_test::Case &c : campaign()) {
    SCOPED_TRACE(c.name);
    both.compare(c.inject, [](Board &b, Record &r) { boot_and_listen(b, r, 0.05); });
    if (HasFailure()) break;
  }
}

// A flag that shows only on a chosen poll of a wait: before, at and after the
// master's budget of polls, in the first transaction's waits.
TEST(ShortcutsExact, FlagOnAChosenPoll) {
  Both both(kImage);
  for (uint32_t step_no : {1u, 2u, 3u})
    for (uint32_t poll : {1u, 2u, 3u, 100u, 0x3000u, 0x3001u, 0x3002u}) {
      SCOPED_TRACE("step " + std::to_string(step_no) + ", poll " + std::to_string(poll));
      const I2c::WaitFault fault = I2c::WaitFault::flag_on_poll(1, step_no, poll);
      both.compare([fault](Board &b) { b.i2c1().wait_fault = fault; },
                   [](Board &b, Record &r) { boot_and_listen(b, r, 0.02); });
    }
}

// Loops of the shapes the skip proves and of shapes it leaves to the core,
// called with counts that end them, never end them (the call's time runs
// out), or exit them at once.
struct LoopCase {
  const char *name;
  const char *fn;
  std::vector<uint32_t> args;  // an argument of kWord: the address of a RAM word
  uint32_t word = 0;           // what that word holds
  bool i2c_clock = false;      // I2C1's clock on (SR1 then reads 0 rather than gated)
};
void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.name; }

constexpr uint32_t kWord = Board::kRamBase + 0x1'0000;
constexpr uint32_t kSr1 = 0x4000'5414;
constexpr uint32_t kRccApb1enr = 0x4002'3840, kI2c1Clock = 1u << 21;

const LoopCase kLoops[] = {
    {"CountUpToARegister", "loop_up_to", {100'000}},
    {"CountUpOnce", "loop_up_to", {1}},
    {"CarryOfAMovingCounter", "loop_down_carry", {50'000}},
    {"PollGatedRegisterToTheEndOfItsBudget", "loop_poll", {kSr1, 0x80, 100'000}},
    {"PollClockedRegisterToTheEndOfItsBudget", "loop_poll", {kSr1, 0x80, 100'000}, 0, true},
    {"PollAWordThatIsSet", "loop_poll", {kWord, 0x80, 200'000}, 0x80},
    {"ItBlockOnARamWord", "loop_ram_it", {kWord, 70'000}, 5},
    {"ItBlockOnAnotherRamWord", "loop_ram_it", {kWord, 70'000}, 7},
    {"StrideTwoToTheWrap", "loop_by_two", {0xFFFC'0000}},
    {"StrideTwoNeverZero", "loop_by_two", {1}},
    {"CbzAtTheHead", "loop_cbz", {90'000}},
    {"CbzAtZero", "loop_cbz", {0}},
    {"AStoreOnEveryPass", "loop_store", {kWord, 30'000}},
};

class LoopShapes : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopShapes, SameBothWays) {
  const LoopCase &c = GetParam();
  Both both(kLoopImage, false);
  both.compare([](Board &) {},
               [&c](Board &b, Record &r) {
                 step(r, b.run_to("main", 0.1));
                 b.write32(kWord, c.word);
                 if (c.i2c_clock) b.write32(kRccApb1enr, b.read32(kRccApb1enr) | kI2c1Clock);
                 const std::optional<uint32_t> result = b.try_call(c.fn, c.args, 0.05);
                 r.steps.push_back(result ? std::to_string(*result) : "no return");
                 step(r, b.run_for(0.001));
               });
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopShapes, ::testing::ValuesIn(kLoops),
                         [](const auto &info) { return std::string(info.param.name); });

// What was translated from flash goes when the host writes there, with or
// without the shortcuts; a reset then loads the image again.
TEST(ShortcutsExact, AHostWriteToFlashDropsWhatWasTranslatedFromIt) {
  for (const bool shortcuts : {true, false}) {
    SCOPED_TRACE(shortcuts ? "shortcuts on" : "shortcuts off");
    Board b(kLoopImage);
    b.shortcuts = shortcuts;
    ASSERT_EQ(b.run_to("main", 0.1), Stop::kCondition);
    EXPECT_EQ(b.call("loop_cbz", {5}), 0u);
    const uint16_t movs_42_bx_lr[2] = {0x202A, 0x4770};
    b.write(b.sym("loop_cbz") & ~1u, movs_42_bx_lr, sizeof movs_42_bx_lr);
    EXPECT_EQ(b.call("loop_cbz", {5}), 42u);
    b.reset();
    ASSERT_EQ(b.run_to("main", 0.1), Stop::kCondition);
    EXPECT_EQ(b.call("loop_cbz", {5}), 0u);
  }
}

}  // namespace

// Clock tree set-up: the exact register traffic of SystemInit for each way the
// crystal can answer, the clock tree it leaves behind, and the waits that have
// no bound.
#include <gtest/gtest.h>

#include "board_traffic.h"
#include "firmware.h"
#include "hex.h"
#include "registers.h"
#include "vboard/board.h"
#include "vboard/report.h"

using larkspur_test::as_accesses;
using larkspur_test::check_traffic;
using larkspur_test::Crystal;
using larkspur_test::system_init_traffic;
using vboard::Board;
using vboard::Rcc;
using vboard::StartUp;
using vboard::Stop;
namespace flash = larkspur_test::flash;
namespace gpio = larkspur_test::gpio;
namespace pwr = larkspur_test::pwr;
namespace rcc = larkspur_test::rcc;

namespace {

// Sets how the RCC model answers, lets the firmware's SystemInit meet those answers, and judges
// the outcome from the bus trace, the registers left behind or the place where the core is stuck.
// Tests on board_image run to main first and then call SystemInit themselves, so what they set in
// between governs that call and not the boot. Tests on board_start_image let the image make the
// call during its own start, so a fault has to be in place before the first run.
constexpr uint32_t kMHz = 1'000'000;

// One answer of the crystal, given twice: `startup` drives the model and `crystal` selects the
// expected traffic. The two must describe the same answer, or the comparison fails on correct
// firmware.
struct CrystalCase {
  const char *name;
  StartUp startup;
  Crystal crystal;
};

void PrintTo(const CrystalCase &c, std::ostream *os) { *os << c.name; }

// The third case is the boundary: the crystal turns ready one read after the kCrystalPolls polls,
// which tells the polling loop apart from the read that decides after it.
const CrystalCase kCrystalCases[] = {
    {"ReadyAtTheFirstPoll", StartUp::after(1), larkspur_test::kCrystalAtFirstPoll},
    {"NeverReady", StartUp::never(), larkspur_test::kCrystalNever},
    {"ReadyOnlyOnTheDecisiveRead", StartUp::after(larkspur_test::kCrystalPolls + 1),
     larkspur_test::kCrystalOnDecisiveRead},
};

// The PLL lock takes this many reads of CR in these tests.
constexpr uint32_t kPllLockReads = 3;

class CrystalStartUp : public ::testing::TestWithParam<CrystalCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition);
    board.rcc().hse_startup = GetParam().startup;
    board.rcc().pll_lock = StartUp::after(kPllLockReads);
  }
  // Shares its name with the namespace alias: before :: only namespaces, types and templates are
  // looked up, so rcc(rcc::CR) calls this member with the namespace's offset.
  uint32_t rcc(uint32_t offset) { return board.rcc().reg(offset); }
  Board board{larkspur_test::image_path("tests/images/board_image.elf")};
};

TEST_P(CrystalStartUp, SystemInitMakesExactlyItsRegisterTraffic) {
  // Switched on after the boot, so the trace holds this call's accesses alone. check_traffic gives
  // an empty string for a match.
  board.set_bus_trace(true);
  board.call("SystemInit");
  EXPECT_EQ(check_traffic(as_accesses(board.bus_trace()), system_init_traffic(GetParam().crystal, kPllLockReads)), "");
}

TEST_P(CrystalStartUp, SystemInitLeavesTheClockTree) {
  board.call("SystemInit");
  const vboard::ClockTree c = board.rcc().clocks();
  EXPECT_EQ(board.scb().vtor(), flash::kMemory) << "written whatever the crystal did";
  EXPECT_EQ(rcc(rcc::CR) & rcc::HSEON, rcc::HSEON) << "the crystal oscillator stays enabled";
  if (GetParam().crystal.accepted) {
    EXPECT_EQ(c.sysclk_hz, 168 * kMHz);
    EXPECT_EQ(c.hclk_hz, 168 * kMHz);
    EXPECT_EQ(c.pclk1_hz, 42 * kMHz);
    EXPECT_EQ(c.pclk2_hz, 84 * kMHz);
    EXPECT_EQ(c.pll_input_hz, 1 * kMHz);
    EXPECT_EQ(rcc(rcc::PLLCFGR), larkspur_test::kPllcfg168);
    // 0x940A is 0x8000 for APB2 /2, 0x1400 for APB1 /4, and 0xA for the switch and its status both
    // naming the PLL.
    EXPECT_EQ(rcc(rcc::CFGR), 0x0000'940Au) << "APB2 /2, APB1 /4, the PLL selected and driving";
    EXPECT_EQ(rcc(rcc::CR) & (rcc::PLLON | rcc::PLLRDY), rcc::PLLON | rcc::PLLRDY);
    EXPECT_EQ(board.flash().reg(flash::ACR), 0x605u)
        << "five wait states, instruction and data caches on, prefetch off";
    EXPECT_EQ(rcc(rcc::APB1ENR) & rcc::PWREN, rcc::PWREN);
    EXPECT_EQ(board.pwr().reg(pwr::CR) & pwr::VOS, pwr::VOS);
  } else {
    for (uint32_t hz : {c.sysclk_hz, c.hclk_hz, c.pclk1_hz, c.pclk2_hz}) EXPECT_EQ(hz, 16 * kMHz);
    EXPECT_EQ(rcc(rcc::CFGR), 0u);
    EXPECT_EQ(rcc(rcc::PLLCFGR), rcc::kPllcfgrReset) << "PLLM 16, source the internal oscillator";
    EXPECT_EQ(rcc(rcc::CR) & rcc::PLLON, 0u);
    EXPECT_EQ(board.flash().reg(flash::ACR), 0u) << "untouched";
    // VOS reads as set in both branches, so this value alone does not show which one ran; the
    // PWREN check that follows does.
    EXPECT_EQ(board.pwr().reg(pwr::CR), pwr::VOS) << "untouched";
    EXPECT_EQ(rcc(rcc::APB1ENR) & rcc::PWREN, 0u) << "the power controller stays unclocked";
  }
}

INSTANTIATE_TEST_SUITE_P(Crystal, CrystalStartUp, ::testing::ValuesIn(kCrystalCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Whatever the oscillators, prescalers and RCC interrupts held before, SystemInit
// returns them to their reset state; the I2S PLL's enable is not its business.
TEST(ClockTree, SystemInitResetsTheClockSettingsItOwnsAndLeavesTheI2sPll) {
  Board board{larkspur_test::image_path("tests/images/board_image.elf")};
  ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition);
  // With no crystal, SystemInit stops short of the PLL set-up, so the reset values it wrote are
  // still there to be read at the end.
  board.rcc().hse_startup = StartUp::never();
  board.write32(rcc::kBase + rcc::CR, rcc::HSION | rcc::HSEON | rcc::HSEBYP | rcc::CSSON | rcc::PLLON | rcc::PLLI2SON);
  // The low four bits stay 0, so the core keeps running from the internal oscillator while the
  // other fields are filled.
  board.write32(rcc::kBase + rcc::CFGR, 0x0060'94A0);  // prescalers, MCO and I2S source bits
  board.write32(rcc::kBase + rcc::PLLCFGR, larkspur_test::kPllcfg168);
  board.write32(rcc::kBase + rcc::CIR, 0x0000'3F00);  // every ready interrupt enabled
  board.set_bus_trace(true);
  board.call("SystemInit");
  EXPECT_EQ(check_traffic(as_accesses(board.bus_trace()), system_init_traffic(larkspur_test::kCrystalNever)), "");
  const uint32_t cr = board.rcc().reg(rcc::CR);
  EXPECT_EQ(cr & (rcc::HSEBYP | rcc::CSSON | rcc::PLLON), 0u);
  EXPECT_EQ(cr & (rcc::HSION | rcc::HSEON | rcc::PLLI2SON), rcc::HSION | rcc::HSEON | rcc::PLLI2SON);
  EXPECT_EQ(board.rcc().reg(rcc::CFGR), 0u);
  EXPECT_EQ(board.rcc().reg(rcc::PLLCFGR), rcc::kPllcfgrReset);
  EXPECT_EQ(board.rcc().reg(rcc::CIR), 0u);
}

// The PLL lock and the clock switch are waited for without a bound: SystemInit
// never returns, and the LED pins, set up only after it, are never touched.
struct StuckCase {
  const char *name;
  // A plain function pointer, which the lambdas below convert to because they capture nothing.
  void (*fault)(Rcc &);
};
void PrintTo(const StuckCase &c, std::ostream *os) { *os << c.name; }

// Both faults lie behind the crystal's acceptance, so they are reached only because the board's
// crystal starts up by default.
const StuckCase kStuckCases[] = {
    {"PllNeverLocks", [](Rcc &r) { r.pll_lock = StartUp::never(); }},
    {"ClockSwitchNeverCompletes", [](Rcc &r) { r.clock_switch_never = true; }},
};

class StuckClock : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckClock, SystemInitNeverReturns) {
  Board board{larkspur_test::image_path("tests/images/board_image.elf")};
  ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition);
  GetParam().fault(board.rcc());
  // An empty result means that the call had not returned after 0.05 s of board time. The check of
  // where() then shows that the core is held in SystemInit and not somewhere else.
  EXPECT_FALSE(board.try_call("SystemInit", {}, 0.05).has_value());
  EXPECT_NE(board.where().find("SystemInit"), std::string::npos) << board.where();
}

TEST_P(StuckClock, NoLedPinIsEverConfigured) {
  Board board{larkspur_test::image_path("tests/images/board_start_image.elf")};
  GetParam().fault(board.rcc());
  board.set_bus_trace(true);
  EXPECT_EQ(board.run_for(0.05), Stop::kDeadline);
  EXPECT_EQ(board.scb().vtor(), 0u) << "SystemInit did not get to its end";
  for (const auto &a : board.bus_trace()) {
    // The range is half-open, and reads count as well as writes; the first offending access ends
    // the test.
    ASSERT_FALSE(a.addr >= gpio::kPorts && a.addr < gpio::kPortsEnd) << "GPIO access at " << larkspur_test::hex(a.addr);
    ASSERT_NE(a.addr, rcc::kBase + rcc::AHB1ENR) << "port clock switched";
  }
  EXPECT_EQ(board.gpio('D').reg(gpio::MODER), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clock, StuckClock, ::testing::ValuesIn(kStuckCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The image that `make run` plays: its report shows the clock tree it set up.
TEST(ClockTree, StartImageReportsThe168MHzClockTree) {
  Board board{larkspur_test::image_path("tests/images/board_start_image.elf")};
  const Stop stop = board.run_for(0.01);
  // Either stop will do, since the image may go idle for good before the 10 ms are over.
  EXPECT_TRUE(stop == Stop::kDeadline || stop == Stop::kIdleForever) << vboard::to_string(stop);
  const nlohmann::json report = vboard::report_json(board);
  EXPECT_EQ(report["clocks"]["sysclk_hz"], 168 * kMHz);
  EXPECT_EQ(report["clocks"]["hclk_hz"], 168 * kMHz);
  EXPECT_EQ(report["clocks"]["pclk1_hz"], 42 * kMHz);
  EXPECT_EQ(report["clocks"]["pclk2_hz"], 84 * kMHz);
  EXPECT_TRUE(report["errors"].empty()) << report.dump();
  EXPECT_NE(vboard::report_text(board).find("SYSCLK 168 MHz, HCLK 168 MHz, APB1 42 MHz, APB2 84 MHz"),
            std::string::npos)
      << vboard::report_text(board);
}

}  // namespace

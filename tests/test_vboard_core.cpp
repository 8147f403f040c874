// The virtual board's core: exception entry and return, nesting by priority,
// the idle skip, watches.
#include <gtest/gtest.h>

#include "firmware.h"
#include "registers.h"
#include "vboard/board.h"

using vboard::Board;
using vboard::Stop;

namespace {

// ISER and ISPR hold one bit per IRQ, and writing a 0 bit changes nothing; IPR holds one byte per
// IRQ, where a lower value is more urgent. The core numbers exceptions from 16 up, so IRQ 6 is
// exception 22.
constexpr uint32_t kIser0 = larkspur_test::nvic::ISER, kIspr0 = larkspur_test::nvic::ISPR,
                   kIpr = larkspur_test::nvic::IPR;

class Core : public ::testing::Test {
 protected:
  // Each test starts with the startup code already run. A fatal failure here makes gtest skip the
  // test body.
  void SetUp() override { ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition); }
  Board board{larkspur_test::image_path("tests/images/boot_image.elf")};
  // Reads the image's log straight from RAM, so it also works in the middle of a run, from inside
  // a callback.
  std::string log() {
    std::string s;
    const uint32_t n = board.read32(board.sym("boot_log_len"));
    for (uint32_t i = 0; i < n; ++i) s += static_cast<char>(board.read8(board.sym("boot_log") + i));
    return s;
  }
};

TEST_F(Core, ExceptionFramePreservesRegistersAndFlags) {
  board.write32(kIser0, 1u << 8);
  const uint32_t out = Board::kRamBase + 0x1'0000;
  board.call("boot_regs_across_irq", {out});
  const uint32_t expected[] = {0x10101010, 0x21212121, 0x32323232, 0x43434343, 0x54545454, 0x65656565};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(board.read32(out + 4 * i), expected[i]) << "register " << i;
  // The word behind the six registers holds the flags. The top four bits are N, Z, C, V, so 0xB
  // (1011) means all set but Z.
  EXPECT_EQ(board.read32(out + 24) & 0xF000'0000u, 0xB000'0000u) << "N, C and V survive the interrupt";
  EXPECT_FALSE(board.nvic().active(16 + 8));
}

TEST_F(Core, HigherPriorityIrqPreemptsAHandler) {
  board.write8(kIpr + 6, 0x80);  // IRQ 6 low
  board.write8(kIpr + 7, 0x10);  // IRQ 7 high
  board.write32(kIser0, (1u << 6) | (1u << 7));
  // Only IRQ 6 is made pending here; IRQ 7 becomes pending while that handler runs.
  board.write32(kIspr0, 1u << 6);
  board.run_for(0.001);
  // B between A and a shows that the second handler ran inside the first.
  EXPECT_EQ(log(), "ABa");
  EXPECT_EQ(board.pc(), board.sym("main") + 0);  // back in the idle loop
}

TEST_F(Core, ExceptionCallbacksBracketEachHandlerAsItNests) {
  std::vector<std::string> seen;
  board.on_exception_entry = [&](int exc) { seen.push_back("enter " + std::to_string(exc) + " " + log()); };
  board.on_exception_return = [&](int exc) { seen.push_back("leave " + std::to_string(exc) + " " + log()); };
  board.write8(kIpr + 6, 0x80);
  board.write8(kIpr + 7, 0x10);
  board.write32(kIser0, (1u << 6) | (1u << 7));
  board.write32(kIspr0, 1u << 6);
  board.run_for(0.001);
  // Entry is reported before the handler logs anything, hence the empty log after 22, and return
  // after its last byte: 23 leaves with AB, then 22 adds its a.
  const std::vector<std::string> expected = {"enter 22 ", "enter 23 A", "leave 23 AB", "leave 22 ABa"};
  EXPECT_EQ(seen, expected);
}

TEST_F(Core, EqualPriorityIrqWaitsForTheRunningHandler) {
  // Both priorities keep their reset value, so neither IRQ can preempt the other.
  board.write32(kIser0, (1u << 6) | (1u << 7));
  board.write32(kIspr0, 1u << 6);
  board.run_for(0.001);
  EXPECT_EQ(log(), "AaB");
}

TEST_F(Core, IdleSkipJumpsToTheNextEvent) {
  board.write32(kIser0, 1u << 7);
  vboard::Time taken = 0;
  board.watch("EXTI1_IRQHandler", [&](Board &b) { taken = b.now(); });
  const vboard::Time at = vboard::from_seconds(5.0);
  // The event time is absolute and lies inside the ten-second run, which begins within the first
  // 10 ms.
  board.schedule(at, [&] { board.nvic().set_pending(16 + 7); });
  const uint64_t busy_before = board.busy_cycles(), cycles_before = board.cycles();
  const double start = board.seconds();
  EXPECT_EQ(board.run_for(10.0), Stop::kDeadline);
  EXPECT_EQ(board.read32(board.sym("boot_irq_count")), 1u);
  EXPECT_GE(taken, at);
  // One microsecond is 16 cycles at 16 MHz, which leaves room for exception entry but not for a
  // coarse skip.
  EXPECT_LT(taken - at, vboard::from_seconds(1e-6));
  EXPECT_NEAR(board.seconds() - start, 10.0, 1e-6);
  // Ten seconds at 16 MHz, of which only a few hundred instructions ran.
  EXPECT_NEAR(static_cast<double>(board.cycles() - cycles_before), 160e6, 1e3);
  // Skipped time counts in cycles() but not in busy_cycles().
  EXPECT_LT(board.busy_cycles() - busy_before, 1000u);
  EXPECT_TRUE(board.errors().empty());
}

TEST_F(Core, AWatchRunsOncePerEntryAlsoWhenARunStopsThere) {
  board.write32(kIser0, 1u << 7);
  int entries = 0;
  board.watch("EXTI1_IRQHandler", [&](Board &) { ++entries; });
  board.write32(kIspr0, 1u << 7);
  ASSERT_EQ(board.run_to("EXTI1_IRQHandler", 0.001), Stop::kCondition);
  // This run resumes at the very address where the last one stopped, which must not count as a
  // second entry.
  board.run_for(0.001);
  EXPECT_EQ(board.read32(board.sym("boot_irq_count")), 1u);
  EXPECT_EQ(entries, 1);
}

TEST_F(Core, WithoutIdleSkipTheIdleLoopRuns) {
  board.idle_skip = false;
  const uint64_t before = board.busy_cycles();
  board.run_for(0.001);
  // One millisecond at 16 MHz is 16,000 cycles, now all executed.
  EXPECT_NEAR(static_cast<double>(board.busy_cycles() - before), 16000, 100);
}

}  // namespace

namespace {

// A power-on forgets what the last run recorded, so that a second run starts
// its records, like its time, from zero.
TEST(BoardReset, ForgetsTheLastRunsRecords) {
  Board board{larkspur_test::image_path("firmware/larkspur.elf")};
  board.run_for(2.5);
  const uint64_t frames = board.spi3().frames();
  const size_t pin_changes = board.gpio('D').history().size();
  const uint64_t chunks = board.dma1().transfer_complete_events(7);
  // Without activity in the first run, the zeros after the reset would prove nothing.
  ASSERT_GT(frames, 0u);
  ASSERT_GT(pin_changes, 0u);
  ASSERT_GT(chunks, 0u);
  board.reset();
  EXPECT_EQ(board.spi3().frames(), 0u);
  EXPECT_EQ(board.dma1().transfer_complete_events(7), 0u);
  EXPECT_FALSE(board.spi3().first_frame_time().has_value());
  EXPECT_TRUE(board.gpio('D').history().empty());
  EXPECT_TRUE(board.i2c1().history().empty());
  board.run_for(2.5);
  // Equal counts need both cleared records and a repeatable run; leftovers would add to the second
  // total.
  EXPECT_EQ(board.spi3().frames(), frames);
  EXPECT_EQ(board.gpio('D').history().size(), pin_changes);
  EXPECT_EQ(board.dma1().transfer_complete_events(7), chunks);
}

}  // namespace

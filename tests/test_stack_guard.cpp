// The virtual board's stack guard: the main stack growing into the zeroed data
// below it fails the run, naming the first store below the stack's start,
// whether the stack pointer is below the start at the store, a push takes it
// there, or an exception frame is stacked there; ordinary stores to that data
// pass even with the stack all but full.
#include <gtest/gtest.h>

#include "firmware.h"
#include "hex.h"
#include "vboard/board.h"

using vboard::Board;
using vboard::Nvic;
using vboard::Reg;
using vboard::Stop;

namespace {

using larkspur_test::hex;

// A call from the host runs 64 bytes below the caller's stack pointer.
constexpr uint32_t kCallGap = 64;

class StackGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition);
    board.set_stack_guard(true);
  }
  // Puts the stack pointer of the next call `above` bytes above the stack's start.
  void call_at(uint32_t above) { board.set_reg(Reg::SP, start + above + kCallGap); }
  std::string fault() const { return board.fault().value_or("no fault"); }

  Board board{larkspur_test::image_path("tests/images/stack_image.elf")};
  const uint32_t start = board.sym("pulStack");
};

TEST_F(StackGuard, OrdinaryStoresBelowTheStackPass) {
  ASSERT_EQ(board.sym("stack_bss_tail") + 256, start) << "the zeroed data must end where the stack begins";
  EXPECT_EQ(board.call("stack_dig", {20}), 210u) << "a recursion that fits in the stack";
  call_at(8);
  board.call("stack_fill_bss", {0x5A5A5A5Au});
  EXPECT_EQ(board.read32(start - 4), 0x5A5A5A5Au);
  EXPECT_EQ(board.run_for(0.001), Stop::kDeadline);
  EXPECT_EQ(fault(), "no fault");
  EXPECT_TRUE(board.errors().empty());
}

struct Overflow {
  const char *name;
  const char *fn;
  uint32_t arg;
  uint32_t above;  // where the call's stack pointer starts above the stack's start; 0: the stack's top
  uint32_t store;  // bytes below the start of the first store there
  uint32_t sp;     // bytes below the start of SP when the guard saw it
};

void PrintTo(const Overflow &c, std::ostream *os) { *os << c.name; }

// stack_dig takes 40 bytes a level: a push of LR, then 36 bytes of locals,
// the first of which it stores at once.
const Overflow kOverflows[] = {
    // From the top, a level's locals are the first to land below the start.
    {"StackPointerBelowTheStart", "stack_dig", 200, 0, 16, 16},
    // Ten levels above the start, the eleventh pushes LR below it with SP
    // still at the start; its locals follow.
    {"PushAcrossTheStart", "stack_dig", 200, 400, 4, 40},
    // A leaf pops what it pushed within one block: the pop reads below the start.
    {"LeafPushPoppedInTheSameBlock", "stack_leaf_push", 0, 8, 8, 8},
    // Nothing touches the data below the start after the push: the next block settles it.
    {"PushThenNothingElse", "stack_push_and_stay", 0, 8, 8, 8},
};

class StackOverflow : public StackGuard, public ::testing::WithParamInterface<Overflow> {};

TEST_P(StackOverflow, FailsTheRunAtTheFirstStoreBelowTheStart) {
  const Overflow &c = GetParam();
  if (c.above) call_at(c.above);
  EXPECT_FALSE(board.try_call(c.fn, {c.arg}));
  const std::string expected = "stack overflow below " + hex(start) + ": store of 4 bytes to " + hex(start - c.store) +
                               " in the block at " + c.fn + "+";
  EXPECT_EQ(fault().rfind(expected, 0), 0u) << fault();
  EXPECT_NE(fault().find(", SP " + hex(start - c.sp)), std::string::npos) << fault();
  EXPECT_EQ(board.errors().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, StackOverflow, ::testing::ValuesIn(kOverflows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StackGuard, ExceptionFrameBelowTheStartFailsTheRun) {
  board.set_reg(Reg::SP, start + 16);
  board.nvic().set_pending(Nvic::kPendSv);
  EXPECT_EQ(board.run_for(0.001), Stop::kFault);
  EXPECT_NE(fault().find("exception 14 stacks its frame at " + hex(start - 16)), std::string::npos) << fault();
}

}  // namespace

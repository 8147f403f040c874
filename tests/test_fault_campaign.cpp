// Fault campaign over the whole boot of the real image: for every I2C
// transaction of the boot, each of its waits in turn never completes; every
// register the boot reads back answers wrong; the codec is absent or held in
// reset; the crystal is ready at each boundary poll. Every run must settle
// within a bounded virtual time in the main program's idle loop, with no CPU
// fault and no unmodelled access, in the outcome that the firmware's rules
// give for that case:
//
// - The codec's power-up writes its registers one by one, each write followed
//   by a read of the same register. All writes but the two master volume
//   writes count: one of them that does not read back its value fails the
//   power-up.
// - A wait that never completes ends its transaction. A read-back that ends
//   so verifies nothing. A write's data byte is on the wire before its last
//   wait, so a write that ends at an earlier wait leaves the register as it
//   was: as the codec's reset pulse before every power-up, or an earlier
//   write of the same power-up, left it; it verifies if that is the value.
// - The first power-up is ZQ_CS43L22_Init's: when it fails, the red LED
//   lights and nothing plays.
// - The green LED lights before the play call, which powers the codec down
//   (one write whose result counts for nothing) and up again: when that
//   power-up fails, no stream starts, and the board stays green and silent.
// - The crystal decides the clock source only; the image plays either way.
#include <gtest/gtest.h>

#include <iomanip>
#include <map>

#include "fault_campaign.h"
#include "firmware.h"
#include "hex.h"
#include "i2c_history.h"
#include "vboard/board.h"

using larkspur_test::boot_plan;
using larkspur_test::BootTransaction;
using larkspur_test::campaign;
using larkspur_test::Case;
using larkspur_test::hex2;
using larkspur_test::in_main_idle_loop;
using larkspur_test::Outcome;
using vboard::Board;
using vboard::Stop;

namespace {

const std::string kImage = larkspur_test::image_path("firmware/larkspur.elf");
// The boot settles well within this, whatever fails (a clean one takes 22 ms).
constexpr double kBootBound = 1.0;
// How long the settled board is watched: a few hundred frames.
constexpr double kListen = 0.05;

// ---- expected against seen, printed at the end of the run ----------------------------

struct Result {
  std::string name;
  Outcome expected, seen;
};
std::vector<Result> &results() {
  static std::vector<Result> r;
  return r;
}

class CampaignSummary : public ::testing::Environment {
 public:
  void TearDown() override {
    std::map<Outcome, int> expected;
    std::map<std::pair<Outcome, Outcome>, int> table;
    std::vector<const Result *> differ;
    for (const Result &r : results()) {
      ++expected[r.expected];
      ++table[{r.expected, r.seen}];
      if (r.seen != r.expected) differ.push_back(&r);
    }
    std::cout << "fault campaign: " << results().size() << " cases";
    for (const auto &[o, n] : expected) std::cout << "; " << n << " " << o;
    std::cout << "\n";
    if (differ.empty()) return;
    std::cout << "expected                 seen                     cases\n";
    for (const auto &[key, n] : table)
      std::cout << std::left << std::setw(25) << to_string(key.first) << std::setw(25) << to_string(key.second) << n
                << "\n";
    std::cout << "cases whose outcome differs:\n";
    for (const Result *r : differ)
      std::cout << "  " << r->name << ": expected " << r->expected << ", seen " << r->seen << "\n";
  }
};
[[maybe_unused]] const auto *const kSummary = ::testing::AddGlobalTestEnvironment(new CampaignSummary);

// The clean boot makes exactly the traffic the cases are numbered by.
TEST(FaultCampaignPlan, IsTheCleanBootsRegisterTraffic) {
  Board clean(kImage);
  ASSERT_EQ(clean.run_until([&] { return in_main_idle_loop(clean); }, kBootBound), Stop::kCondition)
      << "core at " << clean.where();
  clean.run_for(0.001);  // the last STOP
  std::vector<std::string> planned;
  for (const BootTransaction &t : boot_plan())
    planned.push_back(t.read_back ? "R " + hex2(t.write.reg.map)
                                  : "W " + hex2(t.write.reg.map) + "=" + hex2(t.write.value));
  EXPECT_EQ(larkspur_test::register_ops(clean.i2c1().history()), planned);
}

class FaultCampaign : public ::testing::TestWithParam<Case> {
 protected:
  Board board{kImage};
};

TEST_P(FaultCampaign, EndsInTheOutcomeTheFirmwareGives) {
  const Case &c = GetParam();
  Outcome seen = Outcome::kUndefined;
  struct Record {
    const Case &c;
    Outcome &seen;
    ~Record() { results().push_back({c.name, c.expected, seen}); }
  } record{c, seen};

  board.set_stack_guard(true);
  c.inject(board);
  ASSERT_EQ(board.run_until([&] { return in_main_idle_loop(board); }, kBootBound), Stop::kCondition)
      << "no settled boot within " << kBootBound << " s; core at " << board.where() << "; "
      << board.fault().value_or("no fault");
  const uint64_t frames = board.spi3().frames();
  ASSERT_EQ(board.run_for(kListen), Stop::kDeadline) << board.fault().value_or("");
  ASSERT_TRUE(in_main_idle_loop(board)) << "left the idle loop: core at " << board.where();
  EXPECT_EQ(board.fault(), std::nullopt);
  EXPECT_TRUE(board.errors().empty()) << board.errors().front();
  if (c.took_effect) {
    EXPECT_EQ(c.took_effect(board), "");
  }

  vboard::Gpio &d = board.gpio('D');
  const bool green = d.driven_high(12), orange = d.driven_high(13), red = d.driven_high(14), blue = d.driven_high(15);
  const auto &i2s = board.spi3();
  const bool sounding = i2s.transmitting() && i2s.frames() > frames && i2s.underruns() == 0 &&
                        board.codec().powered() && board.codec().headphones_on();
  const bool silent = !i2s.transmitting() && i2s.frames() == frames;
  if (!orange && !blue) {
    if (green && !red && sounding) seen = Outcome::kGreenPlaying;
    if (green && !red && silent) seen = Outcome::kGreenSilent;
    if (red && !green && silent) seen = Outcome::kRed;
  }
  EXPECT_EQ(seen, c.expected) << "LEDs green " << green << " orange " << orange << " red " << red << " blue " << blue
                              << "; I2S3 " << (i2s.transmitting() ? "on" : "off") << ", " << i2s.frames() - frames
                              << " frames while watched, " << i2s.underruns() << " underruns; codec "
                              << (board.codec().powered() ? "powered" : "not powered");
  RecordProperty("outcome", to_string(seen));
}

INSTANTIATE_TEST_SUITE_P(Boot, FaultCampaign, ::testing::ValuesIn(campaign()),
                         [](const auto &info) { return info.param.name; });

}  // namespace

// Fault campaign over the whole boot of the real image. The cases come from a
// clean boot's I2C history: for every transaction, each of its waits in turn
// never completes; every register the boot reads back answers wrong; then the
// codec absent or held in reset, and the crystal ready at each boundary poll.
// Every run must settle within a bounded virtual time in the main program's
// idle loop, with no CPU fault and no unmodelled access, in one of the
// defined outcomes: green lit and playing, green lit and silent, or red lit.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

#include "fault_campaign.h"
#include "firmware.h"
#include "vboard/board.h"

using larkspur_test::Case;
using larkspur_test::campaign;
using larkspur_test::in_main_idle_loop;
using vboard::Board;
using vboard::Stop;

namespace {

const std::string kImage = larkspur_test::image_path("firmware/larkspur.elf");
// The boot settles well within this, whatever fails (a clean one takes 22 ms).
constexpr double kBootBound = 1.0;
// How long the settled board is watched: a few hundred frames.
constexpr double kListen = 0.05;

enum class Outcome { kGreenPlaying, kGreenSilent, kRed };
const char *to_string(Outcome o) {
  switch (o) {
    case Outcome::kGreenPlaying: return "green lit and playing";
    case Outcome::kGreenSilent: return "green lit and silent";
    case Outcome::kRed: return "red lit";
  }
  return "?";
}

// Outcomes of the cases this process ran, printed at its end.
std::map<std::string, int> &tally() {
  static std::map<std::string, int> counts;
  return counts;
}

class CampaignSummary : public ::testing::Environment {
 public:
  void TearDown() override {
    int total = 0;
    for (const auto &[what, n] : tally()) total += n;
    std::cout << "fault campaign: " << total << " cases";
    for (const auto &[what, n] : tally()) std::cout << "; " << n << " " << what;
    std::cout << "\n";
  }
};
[[maybe_unused]] const auto *const kSummary = ::testing::AddGlobalTestEnvironment(new CampaignSummary);

class FaultCampaign : public ::testing::TestWithParam<Case> {
 protected:
  Board board{kImage};
};

TEST_P(FaultCampaign, EndsInADefinedOutcome) {
  board.set_stack_guard(true);
  GetParam().inject(board);
  ASSERT_EQ(board.run_until([&] { return in_main_idle_loop(board); }, kBootBound), Stop::kCondition)
      << "no settled boot within " << kBootBound << " s; core at " << board.where() << "; "
      << board.fault().value_or("no fault");
  const uint64_t frames = board.spi3().frames();
  ASSERT_EQ(board.run_for(kListen), Stop::kDeadline) << board.fault().value_or("");
  ASSERT_TRUE(in_main_idle_loop(board)) << "left the idle loop: core at " << board.where();
  EXPECT_EQ(board.fault(), std::nullopt);
  EXPECT_TRUE(board.errors().empty()) << board.errors().front();
  if (GetParam().took_effect) {
    EXPECT_EQ(GetParam().took_effect(board), "");
  }

  vboard::Gpio &d = board.gpio('D');
  const bool green = d.driven_high(12), orange = d.driven_high(13), red = d.driven_high(14),
             blue = d.driven_high(15);
  const auto &i2s = board.spi3();
  const bool sounding = i2s.transmitting() && i2s.frames() > frames && i2s.underruns() == 0 &&
                        board.codec().powered() && board.codec().headphones_on();
  const bool silent = !i2s.transmitting() && i2s.frames() == frames;
  std::optional<Outcome> outcome;
  if (!orange && !blue) {
    if (green && !red && sounding) outcome = Outcome::kGreenPlaying;
    if (green && !red && silent) outcome = Outcome::kGreenSilent;
    if (red && !green && silent) outcome = Outcome::kRed;
  }
  ASSERT_TRUE(outcome) << "LEDs green " << green << " orange " << orange << " red " << red << " blue " << blue
                       << "; I2S3 " << (i2s.transmitting() ? "on" : "off") << ", " << i2s.frames() - frames
                       << " frames while watched, " << i2s.underruns() << " underruns; codec "
                       << (board.codec().powered() ? "powered" : "not powered");
  ++tally()[to_string(*outcome)];
  RecordProperty("outcome", to_string(*outcome));
}

INSTANTIATE_TEST_SUITE_P(Boot, FaultCampaign, ::testing::ValuesIn(campaign(kImage, kBootBound)),
                         [](const auto &info) { return info.param.name; });

}  // namespace

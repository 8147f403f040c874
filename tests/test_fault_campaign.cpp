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

#include <array>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

#include "board_traffic.h"
#include "firmware.h"
#include "hex.h"
#include "i2c_history.h"
#include "registers.h"
#include "vboard/board.h"

using larkspur_test::hex2;
using vboard::Board;
using vboard::I2c;
using vboard::StartUp;
using vboard::Stop;

namespace {

namespace codec = larkspur_test::cs43l22;

const std::string kImage = larkspur_test::image_path("firmware/larkspur.elf");
// The boot settles well within this, whatever fails (a clean one takes 22 ms).
constexpr double kBootBound = 1.0;
// How long the settled board is watched: a few hundred frames.
constexpr double kListen = 0.05;

enum class Outcome { kGreenPlaying, kGreenSilent, kRed, kUndefined };
const char *to_string(Outcome o) {
  switch (o) {
    case Outcome::kGreenPlaying: return "green lit and playing";
    case Outcome::kGreenSilent: return "green lit and silent";
    case Outcome::kRed: return "red lit";
    case Outcome::kUndefined: return "no defined outcome";
  }
  return "?";
}
std::ostream &operator<<(std::ostream &o, Outcome outcome) { return o << to_string(outcome); }

// ---- the boot's register traffic, as the firmware's rules give it --------------

// The waits of the master's transactions, one per failure code.
constexpr uint32_t kWriteWaits = 5;  // ZQ_I2C1_WriteByte: -1 .. -5
constexpr uint32_t kReadWaits = 7;   // ZQ_I2C1_ReadByte: -1 .. -7

struct VerifiedWrite {
  codec::Register reg;
  uint8_t value;
  bool counts;  // a failed read-back fails its power-up
};
// The power-up at volume 70: 70 * 255 / 100 + 0x19 on the codec's scale.
constexpr uint8_t kVolume70 = 0xCB;
const std::vector<VerifiedWrite> kPowerUp = {
    {codec::kPowerCtl1, 0x01, true},     {codec::kPowerCtl2, 0xAF, true},        {codec::kClockingCtl, 0x81, true},
    {codec::kInterfaceCtl1, 0x04, true}, {codec::kMasterAVol, kVolume70, false}, {codec::kMasterBVol, kVolume70, false},
    {codec::kPowerCtl1, 0x9E, true},     {codec::kAnalogZcSr, 0x00, true},       {codec::kMiscCtl, 0x04, true},
    {codec::kLimiterCtl1, 0x00, true},   {codec::kToneCtl, 0x0F, true},          {codec::kPcmAVol, 0x0A, true},
    {codec::kPcmBVol, 0x0A, true},
};
// The play call's power-down before it powers the codec up again.
const VerifiedWrite kPowerDown = {codec::kPowerCtl1, 0x01, false};

enum class Phase { kInit, kPowerDown, kRestart };

// One transaction of the boot: a write, or the read-back behind it.
struct BootTransaction {
  Phase phase;
  VerifiedWrite write;
  bool read_back;
  uint8_t held;  // what the register holds before the write
};

std::vector<BootTransaction> boot_plan() {
  std::vector<BootTransaction> plan;
  // Each part of the boot starts with the codec's reset pulse.
  auto add = [&](Phase phase, const std::vector<VerifiedWrite> &writes) {
    std::map<uint8_t, uint8_t> regs;
    for (const VerifiedWrite &w : writes) {
      const uint8_t held = regs.count(w.reg.map) ? regs[w.reg.map] : w.reg.reset;
      plan.push_back({phase, w, false, held});
      plan.push_back({phase, w, true, held});
      regs[w.reg.map] = w.value;
    }
  };
  add(Phase::kInit, kPowerUp);
  add(Phase::kPowerDown, {kPowerDown});
  add(Phase::kRestart, kPowerUp);
  return plan;
}

Outcome when_power_up_fails(Phase phase) { return phase == Phase::kInit ? Outcome::kRed : Outcome::kGreenSilent; }

Outcome wait_never_completes(const BootTransaction &t, uint32_t step) {
  const bool verified = !t.read_back && (step == kWriteWaits || t.held == t.write.value);
  return verified || !t.write.counts ? Outcome::kGreenPlaying : when_power_up_fails(t.phase);
}

// Every read of the register returns `wrong`: the first power-up that counts
// a write of another value to it fails.
Outcome reads_back(uint8_t map, uint8_t wrong) {
  for (const BootTransaction &t : boot_plan())
    if (t.read_back && t.write.reg.map == map && t.write.counts && t.write.value != wrong)
      return when_power_up_fails(t.phase);
  return Outcome::kGreenPlaying;
}

// ---- the cases ---------------------------------------------------------------------

struct Case {
  std::string name;
  std::function<void(Board &)> inject;
  Outcome expected;
  // Shows on the board that the fault took effect; empty when it did.
  std::function<std::string(Board &)> took_effect;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

bool in_main_idle_loop(Board &b) {
  return b.idle_pc() && b.image().function_at(*b.idle_pc()) == std::optional<std::string>("main");
}

std::string gave_up(Board &b) {
  for (const vboard::I2cEvent &e : b.i2c1().history())
    if (e.kind == vboard::I2cEvent::Kind::kSoftwareReset) return "";
  return "the master never gave up: no software reset on the bus";
}

std::string nothing_answered(Board &b) {
  for (const larkspur_test::I2cTransaction &t : larkspur_test::transactions(b.i2c1().history()))
    if (t.acknowledged) return "the codec acknowledged its address";
  return "";
}

std::function<std::string(Board &)> clock_is(uint32_t hz) {
  return [hz](Board &b) {
    const uint32_t sysclk = b.rcc().clocks().sysclk_hz;
    return sysclk == hz ? "" : "SYSCLK " + std::to_string(sysclk) + " Hz, not " + std::to_string(hz);
  };
}

std::vector<Case> campaign() {
  const std::vector<BootTransaction> plan = boot_plan();
  std::vector<Case> cases;
  std::map<uint8_t, uint8_t> first_written;  // register -> the first value the boot writes to it
  for (size_t i = 0; i < plan.size(); ++i) {
    const BootTransaction &t = plan[i];
    const auto number = static_cast<uint32_t>(i + 1);
    std::ostringstream id;
    id << "T" << std::setw(2) << std::setfill('0') << number << (t.read_back ? "Read" : "Write")
       << hex2(t.write.reg.map);
    for (uint32_t step = 1; step <= (t.read_back ? kReadWaits : kWriteWaits); ++step) {
      const I2c::WaitFault fault = I2c::WaitFault::never_completes(number, step);
      cases.push_back({id.str() + "Step" + std::to_string(step), [fault](Board &b) { b.i2c1().wait_fault = fault; },
                       wait_never_completes(t, step), gave_up});
    }
    first_written.emplace(t.write.reg.map, t.write.value);
  }
  for (const auto &[map, value] : first_written) {
    const auto wrong = static_cast<uint8_t>(value ^ 0xFF);
    cases.push_back({"Register" + hex2(map) + "ReadsBackWrong",
                     [map = map, wrong](Board &b) { b.codec().misread[map] = wrong; }, reads_back(map, wrong),
                     nullptr});
  }
  // Nothing acknowledges its address: every read-back of the first power-up fails.
  cases.push_back({"CodecAbsent", [](Board &b) { b.codec().absent = true; }, Outcome::kRed, nothing_answered});
  cases.push_back(
      {"CodecHeldInReset", [](Board &b) { b.codec().held_in_reset = true; }, Outcome::kRed, nothing_answered});
  const uint32_t polls = larkspur_test::kCrystalPolls;
  const std::array<std::pair<const char *, StartUp>, 4> crystal = {{
      {"CrystalReadyAtTheFirstPoll", StartUp::after(1)},
      {"CrystalReadyAtTheLastPoll", StartUp::after(polls)},
      {"CrystalReadyOnTheDecisiveRead", StartUp::after(polls + 1)},
      {"CrystalNeverReady", StartUp::never()},
  }};
  for (const auto &[name, startup] : crystal)
    cases.push_back({name, [startup = startup](Board &b) { b.rcc().hse_startup = startup; }, Outcome::kGreenPlaying,
                     clock_is(startup.ready_after_polls == StartUp::kNeverReady ? 16'000'000 : 168'000'000)});
  return cases;
}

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
  const bool green = d.driven_high(12), orange = d.driven_high(13), red = d.driven_high(14),
             blue = d.driven_high(15);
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

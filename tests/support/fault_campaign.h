// The fault campaign over the whole boot of the real image, each case with
// the outcome that the firmware's rules give for it (see
// tests/test_fault_campaign.cpp): for every I2C transaction of the boot, each
// of its waits in turn never completes; every register the boot reads back
// answers wrong; the codec is absent or held in reset; the crystal is ready at
// each boundary poll.
#pragma once

#include <array>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "board_traffic.h"
#include "hex.h"
#include "i2c_history.h"
#include "registers.h"
#include "vboard/board.h"

namespace larkspur_test {

using vboard::Board;
using vboard::I2c;
using vboard::StartUp;

namespace codec = cs43l22;

enum class Outcome { kGreenPlaying, kGreenSilent, kRed, kUndefined };
inline const char *to_string(Outcome o) {
  switch (o) {
    case Outcome::kGreenPlaying: return "green lit and playing";
    case Outcome::kGreenSilent: return "green lit and silent";
    case Outcome::kRed: return "red lit";
    case Outcome::kUndefined: return "no defined outcome";
  }
  return "?";
}
inline std::ostream &operator<<(std::ostream &o, Outcome outcome) { return o << to_string(outcome); }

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
inline const std::vector<VerifiedWrite> kPowerUp = {
    {codec::kPowerCtl1, 0x01, true},     {codec::kPowerCtl2, 0xAF, true},        {codec::kClockingCtl, 0x81, true},
    {codec::kInterfaceCtl1, 0x04, true}, {codec::kMasterAVol, kVolume70, false}, {codec::kMasterBVol, kVolume70, false},
    {codec::kPowerCtl1, 0x9E, true},     {codec::kAnalogZcSr, 0x00, true},       {codec::kMiscCtl, 0x04, true},
    {codec::kLimiterCtl1, 0x00, true},   {codec::kToneCtl, 0x0F, true},          {codec::kPcmAVol, 0x0A, true},
    {codec::kPcmBVol, 0x0A, true},
};
// The play call's power-down before it powers the codec up again.
inline const VerifiedWrite kPowerDown = {codec::kPowerCtl1, 0x01, false};

enum class Phase { kInit, kPowerDown, kRestart };

// One transaction of the boot: a write, or the read-back behind it.
struct BootTransaction {
  Phase phase;
  VerifiedWrite write;
  bool read_back;
  uint8_t held;  // what the register holds before the write
};

inline std::vector<BootTransaction> boot_plan() {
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

inline Outcome when_power_up_fails(Phase phase) {
  return phase == Phase::kInit ? Outcome::kRed : Outcome::kGreenSilent;
}

inline Outcome wait_never_completes(const BootTransaction &t, uint32_t step) {
  const bool verified = !t.read_back && (step == kWriteWaits || t.held == t.write.value);
  return verified || !t.write.counts ? Outcome::kGreenPlaying : when_power_up_fails(t.phase);
}

// Every read of the register returns `wrong`: the first power-up that counts
// a write of another value to it fails.
inline Outcome reads_back(uint8_t map, uint8_t wrong) {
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

inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

inline bool in_main_idle_loop(Board &b) {
  return b.idle_pc() && b.image().function_at(*b.idle_pc()) == std::optional<std::string>("main");
}

inline std::string gave_up(Board &b) {
  for (const vboard::I2cEvent &e : b.i2c1().history())
    if (e.kind == vboard::I2cEvent::Kind::kSoftwareReset) return "";
  return "the master never gave up: no software reset on the bus";
}

inline std::string nothing_answered(Board &b) {
  for (const I2cTransaction &t : transactions(b.i2c1().history()))
    if (t.acknowledged) return "the codec acknowledged its address";
  return "";
}

inline std::function<std::string(Board &)> clock_is(uint32_t hz) {
  return [hz](Board &b) {
    const uint32_t sysclk = b.rcc().clocks().sysclk_hz;
    return sysclk == hz ? "" : "SYSCLK " + std::to_string(sysclk) + " Hz, not " + std::to_string(hz);
  };
}

inline std::vector<Case> campaign() {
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
  const uint32_t polls = kCrystalPolls;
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

// The fault settings survive reset(): back to those of a fresh board, for a
// board that runs one case after another.
inline void clear_faults(Board &b) {
  b.i2c1().wait_fault.reset();
  b.codec().misread.clear();
  b.codec().absent = b.codec().held_in_reset = false;
  const vboard::Rcc fresh;
  b.rcc().hse_startup = fresh.hse_startup;
  b.rcc().pll_lock = fresh.pll_lock;
  b.rcc().plli2s_lock = fresh.plli2s_lock;
  b.rcc().clock_switch_never = fresh.clock_switch_never;
}

}  // namespace larkspur_test

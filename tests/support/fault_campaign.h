// The fault campaign's cases over the whole boot of the real image, from a
// clean boot's I2C history: for every transaction, each of its waits in turn
// never completes; every register the boot reads back answers wrong; then the
// codec absent or held in reset, and the crystal ready at each boundary poll.
#pragma once

#include <array>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_traffic.h"
#include "vboard/board.h"

namespace larkspur_test {

using vboard::Board;
using vboard::I2c;
using vboard::I2cEvent;
using vboard::StartUp;
using vboard::Stop;

struct Case {
  std::string name;
  std::function<void(Board &)> inject;
  // Shows on the board that the fault took effect; empty when it did.
  std::function<std::string(Board &)> took_effect;
};

inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

inline bool in_main_idle_loop(Board &b) {
  return b.idle_pc() && b.image().function_at(*b.idle_pc()) == std::optional<std::string>("main");
}

inline std::string hex2(unsigned v) {
  std::ostringstream o;
  o << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << v;
  return o.str();
}

// A transaction of the clean boot: its register, whether it reads it back,
// and the steps at which the master waits.
struct Transaction {
  uint8_t reg = 0;  // the map byte
  bool read = false;
  uint8_t read_back = 0;
  uint32_t wait_steps = 0;
};

// The steps of a transaction count the master's actions: a START or repeated
// START, an address sent and, once acknowledged, ADDR cleared, each data
// byte written, each byte read from the data register. Each of them is
// followed by a wait, but for the read of the last byte (the one the master
// does not acknowledge): nothing follows it.
inline std::vector<Transaction> transactions(const std::vector<I2cEvent> &history) {
  std::vector<Transaction> out;
  bool reading_done = false;
  bool mapped = false;
  for (const I2cEvent &e : history) {
    using K = I2cEvent::Kind;
    if (e.kind == K::kStart) {
      out.emplace_back();
      reading_done = mapped = false;
    }
    if (out.empty()) continue;
    Transaction &t = out.back();
    switch (e.kind) {
      case K::kStart:
      case K::kRepeatedStart: ++t.wait_steps; break;
      case K::kAddress: t.wait_steps += e.ack ? 2 : 1; break;
      case K::kWrite:
        ++t.wait_steps;
        if (!mapped) t.reg = e.byte;
        mapped = true;
        break;
      case K::kRead:
        if (reading_done) break;
        if (!t.read) t.read_back = e.byte;
        t.read = true;
        if (e.ack) {
          ++t.wait_steps;
        } else {
          reading_done = true;
        }
        break;
      default: break;
    }
  }
  return out;
}

inline std::string gave_up(Board &b) {
  for (const I2cEvent &e : b.i2c1().history())
    if (e.kind == I2cEvent::Kind::kSoftwareReset) return "";
  return "the master never gave up: no software reset on the bus";
}

inline std::string nothing_answered(Board &b) {
  for (const I2cEvent &e : b.i2c1().history())
    if (e.kind == I2cEvent::Kind::kAddress && e.ack) return "the codec acknowledged its address";
  return "";
}

inline std::function<std::string(Board &)> clock_is(uint32_t hz) {
  return [hz](Board &b) {
    const uint32_t sysclk = b.rcc().clocks().sysclk_hz;
    return sysclk == hz ? "" : "SYSCLK " + std::to_string(sysclk) + " Hz, not " + std::to_string(hz);
  };
}

inline std::vector<Case> campaign(const std::string &image, double boot_bound) {
  Board clean(image);
  clean.set_stack_guard(true);
  if (clean.run_until([&] { return in_main_idle_loop(clean); }, boot_bound) != Stop::kCondition)
    throw std::runtime_error("the clean boot does not settle; core at " + clean.where());
  const std::vector<Transaction> boot = transactions(clean.i2c1().history());

  std::vector<Case> cases;
  std::map<uint8_t, uint8_t> read_back;  // register -> the byte the clean boot read
  for (size_t i = 0; i < boot.size(); ++i) {
    const Transaction &t = boot[i];
    const auto number = static_cast<uint32_t>(i + 1);
    std::ostringstream id;
    id << "T" << std::setw(2) << std::setfill('0') << number << (t.read ? "Read" : "Write") << hex2(t.reg);
    for (uint32_t step = 1; step <= t.wait_steps; ++step) {
      const I2c::WaitFault fault = I2c::WaitFault::never_completes(number, step);
      cases.push_back({id.str() + "Step" + std::to_string(step), [fault](Board &b) { b.i2c1().wait_fault = fault; },
                       gave_up});
    }
    if (t.read) read_back.emplace(t.reg, t.read_back);
  }
  for (const auto &[reg, value] : read_back) {
    const auto wrong = static_cast<uint8_t>(value ^ 0xFF);
    cases.push_back({"Register" + hex2(reg) + "ReadsBackWrong",
                     [reg = reg, wrong](Board &b) { b.codec().misread[reg] = wrong; }, nullptr});
  }
  cases.push_back({"CodecAbsent", [](Board &b) { b.codec().absent = true; }, nothing_answered});
  cases.push_back({"CodecHeldInReset", [](Board &b) { b.codec().held_in_reset = true; }, nothing_answered});
  const uint32_t polls = kCrystalPolls;
  const std::array<std::pair<const char *, StartUp>, 4> crystal = {{
      {"CrystalReadyAtTheFirstPoll", StartUp::after(1)},
      {"CrystalReadyAtTheLastPoll", StartUp::after(polls)},
      {"CrystalReadyOnTheDecisiveRead", StartUp::after(polls + 1)},
      {"CrystalNeverReady", StartUp::never()},
  }};
  for (const auto &[name, startup] : crystal)
    cases.push_back({name, [startup = startup](Board &b) { b.rcc().hse_startup = startup; },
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

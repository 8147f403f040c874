// The register traffic of the board's set-up (clock tree, status LEDs), written
// once for every emulator that observes it: the virtual board's bus trace, and
// the access log of the second emulator, on which RCC and GPIO are
// unimplemented devices whose reads return 0. A step says what the firmware
// does to a register (store, read-modify-write, poll) rather than the values
// seen, so that the same table holds whatever the registers read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"
#include "registers.h"

namespace larkspur_test {

// One access as an emulator saw it; a read's value is what it returned.
struct Access {
  uint32_t addr;
  uint8_t size;
  bool write;
  uint32_t value;
};

template <class Trace>
std::vector<Access> as_accesses(const Trace &trace) {
  std::vector<Access> out;
  for (const auto &t : trace) out.push_back({t.addr, t.size, t.write, t.value});
  return out;
}

// The clock set-up's main PLL: M 8, N 336, P 2, Q 7, from the crystal.
constexpr uint32_t kPllcfg168 = 0x0740'5408;

// A pin set up through the library: mode, output type, speed and pull fields.
struct PinSetup {
  uint32_t port;
  unsigned pin;
  uint32_t mode, otype, speed, pull;
};

struct Step {
  enum Kind { kStore, kModify, kRead, kPinSetup } kind;
  uint32_t addr = 0;
  uint8_t size = 4;
  uint32_t value = 0;  // store: the value written; modify: the bits set; read: the checked bits as read
  uint32_t mask = 0;   // modify: the bits kept; read: the bits checked
  uint32_t count = 1;  // read: reads in a row
  PinSetup pin{};
};

inline Step store(uint32_t addr, uint32_t value, uint8_t size = 4) {
  return {Step::kStore, addr, size, value, 0, 1, {}};
}
// One read, then one write of (read & keep) | set.
inline Step modify(uint32_t addr, uint32_t keep, uint32_t set) { return {Step::kModify, addr, 4, set, keep, 1, {}}; }
inline Step set_bits(uint32_t addr, uint32_t bits) { return modify(addr, ~0u, bits); }
inline Step clear_bits(uint32_t addr, uint32_t bits) { return modify(addr, ~bits, 0); }
inline Step reads(uint32_t addr, uint32_t count, uint32_t mask, uint32_t value) {
  return {Step::kRead, addr, 4, value, mask, count, {}};
}
inline Step pin_setup(const PinSetup &p) { return {Step::kPinSetup, p.port, 4, 0, 0, 1, p}; }

// How the crystal answers the start-up poll: the loop makes `loop_reads` reads
// of CR (HSERDY shows on the last one only if `seen_in_loop`), then one more
// read decides.
struct Crystal {
  uint32_t loop_reads;
  bool seen_in_loop;
  bool accepted;
};
constexpr uint32_t kCrystalPolls = 1280;
constexpr Crystal kCrystalAtFirstPoll{1, true, true};
constexpr Crystal kCrystalNever{kCrystalPolls, false, false};
constexpr Crystal kCrystalOnDecisiveRead{kCrystalPolls, false, true};

// SystemInit. With the crystal accepted, the PLL lock wait makes `pll_reads`
// reads of CR and the clock switch wait `switch_reads` reads of CFGR.
inline std::vector<Step> system_init_traffic(const Crystal &c, uint32_t pll_reads = 1, uint32_t switch_reads = 1) {
  constexpr uint32_t kRccCr = rcc::kBase + rcc::CR, kRccCfgr = rcc::kBase + rcc::CFGR,
                     kRccPllcfgr = rcc::kBase + rcc::PLLCFGR, kRccApb1enr = rcc::kBase + rcc::APB1ENR;
  std::vector<Step> s = {
      set_bits(kRccCr, rcc::HSION),    // internal oscillator on
      store(kRccCfgr, 0),              // runs from it, every prescaler 1
      modify(kRccCr, 0xFEF6'FFFF, 0),  // crystal, clock security and PLL off in one write
      store(kRccPllcfgr, rcc::kPllcfgrReset),
      clear_bits(kRccCr, rcc::HSEBYP),  // crystal not bypassed
      store(rcc::kBase + rcc::CIR, 0),  // no RCC interrupts
      set_bits(kRccCr, rcc::HSEON),     // crystal on
  };
  if (c.loop_reads > 1) s.push_back(reads(kRccCr, c.loop_reads - 1, rcc::HSERDY, 0));
  s.push_back(reads(kRccCr, 1, rcc::HSERDY, c.seen_in_loop ? rcc::HSERDY : 0));
  s.push_back(reads(kRccCr, 1, rcc::HSERDY, c.accepted ? rcc::HSERDY : 0));  // the read that decides
  if (c.accepted) {
    s.push_back(set_bits(kRccApb1enr, rcc::PWREN));         // power controller clocked
    s.push_back(set_bits(pwr::kBase + pwr::CR, pwr::VOS));  // regulator scale 1
    s.push_back(set_bits(kRccCfgr, 0x8000));                // APB2 = AHB / 2
    s.push_back(set_bits(kRccCfgr, 0x1400));                // APB1 = AHB / 4
    s.push_back(store(kRccPllcfgr, kPllcfg168));
    s.push_back(set_bits(kRccCr, rcc::PLLON));
    if (pll_reads > 1) s.push_back(reads(kRccCr, pll_reads - 1, rcc::PLLRDY, 0));
    s.push_back(reads(kRccCr, 1, rcc::PLLRDY, rcc::PLLRDY));
    s.push_back(store(flash::kBase + flash::ACR, 0x605));  // five wait states, both caches, no prefetch
    s.push_back(clear_bits(kRccCfgr, 0x3));
    s.push_back(set_bits(kRccCfgr, 0x2));  // system clock from the PLL
    if (switch_reads > 1) s.push_back(reads(kRccCfgr, switch_reads - 1, 0xC, 0x0));
    s.push_back(reads(kRccCfgr, 1, 0xC, 0x8));
  }
  s.push_back(store(scb::VTOR, flash::kMemory));
  return s;
}

// The board's LED wiring, entry by entry in the order of the LED names.
struct LedWiring {
  uint32_t port;
  uint16_t pin;
  uint32_t clk;
  bool lit_by_init;
};
constexpr LedWiring kLedTable[4] = {
    {gpio::base('D'), 0x1000, rcc::GPIODEN, false},  // green PD12
    {gpio::base('D'), 0x2000, rcc::GPIODEN, false},  // orange PD13
    {gpio::base('D'), 0x4000, rcc::GPIODEN, false},  // red PD14
    {gpio::base('D'), 0x8000, rcc::GPIODEN, false},  // blue PD15
};
// Field values of the LED pins: output, push-pull, 50 MHz, pull-up.
constexpr uint32_t kLedMode = 1, kLedOtype = 0, kLedSpeed = 2, kLedPull = 1;

// ZQ_Led_Init: entry by entry, port clock on, pin set up, then its level.
template <size_t N>
std::vector<Step> led_init_traffic(const LedWiring (&table)[N]) {
  std::vector<Step> s;
  for (const LedWiring &led : table) {
    const unsigned pin = static_cast<unsigned>(__builtin_ctz(led.pin));
    s.push_back(set_bits(rcc::kBase + rcc::AHB1ENR, led.clk));
    s.push_back(pin_setup({led.port, pin, kLedMode, kLedOtype, kLedSpeed, kLedPull}));
    s.push_back(store(led.port + (led.lit_by_init ? gpio::BSRRL : gpio::BSRRH), led.pin, 2));
  }
  return s;
}

// The steps that reach the peripheral bus (the core's registers left out).
inline std::vector<Step> without_core_registers(const std::vector<Step> &steps) {
  std::vector<Step> out;
  for (const Step &s : steps)
    if (s.addr < kPrivatePeripheralBus) out.push_back(s);
  return out;
}

inline std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::string describe(const Access &a) {
  return (a.write ? "write " + hex(a.value) + " to " : "read " + hex(a.value) + " from ") + hex(a.addr) + " (" +
         std::to_string(a.size) + " bytes)";
}

// Empty when `seen` is exactly the traffic of `expected`, else what differs first.
inline std::string check_traffic(const std::vector<Access> &seen, const std::vector<Step> &expected) {
  size_t i = 0;
  auto at = [&](size_t k) { return k < seen.size() ? describe(seen[k]) : std::string("the end of the traffic"); };
  auto is = [&](size_t k, uint32_t addr, uint8_t size, bool write) {
    return k < seen.size() && seen[k].addr == addr && seen[k].size == size && seen[k].write == write;
  };
  for (size_t n = 0; n < expected.size(); ++n) {
    const Step &s = expected[n];
    const std::string where = "step " + std::to_string(n) + " at access " + std::to_string(i) + ": ";
    switch (s.kind) {
      case Step::kStore:
        if (!is(i, s.addr, s.size, true) || seen[i].value != s.value)
          return where + "expected a store of " + hex(s.value) + " to " + hex(s.addr) + ", saw " + at(i);
        ++i;
        break;
      case Step::kModify: {
        if (!is(i, s.addr, 4, false)) return where + "expected a read of " + hex(s.addr) + ", saw " + at(i);
        const uint32_t want = (seen[i].value & s.mask) | s.value;
        if (!is(i + 1, s.addr, 4, true) || seen[i + 1].value != want)
          return where + "expected the write of " + hex(want) + " to " + hex(s.addr) + " after reading " +
                 hex(seen[i].value) + ", saw " + at(i + 1);
        i += 2;
        break;
      }
      case Step::kRead:
        for (uint32_t r = 0; r < s.count; ++r, ++i) {
          if (!is(i, s.addr, 4, false))
            return where + "expected read " + std::to_string(r + 1) + " of " + std::to_string(s.count) + " of " +
                   hex(s.addr) + ", saw " + at(i);
          if ((seen[i].value & s.mask) != s.value)
            return where + "read " + std::to_string(r + 1) + " of " + hex(s.addr) + " returned " + hex(seen[i].value) +
                   ", expected " + hex(s.value) + " in the bits " + hex(s.mask);
        }
        break;
      case Step::kPinSetup: {
        // Any order of read-modify-writes of the four configuration registers,
        // each changing only this pin's field; the last write of each sets it.
        struct Field {
          uint32_t offset, shift, width, value;
          bool read = false, written = false;
          uint32_t last_read = 0, last_written = 0;
        } fields[] = {{gpio::MODER, 2 * s.pin.pin, 3, s.pin.mode},
                      {gpio::OTYPER, s.pin.pin, 1, s.pin.otype},
                      {gpio::OSPEEDR, 2 * s.pin.pin, 3, s.pin.speed},
                      {gpio::PUPDR, 2 * s.pin.pin, 3, s.pin.pull}};
        const size_t first = i;
        for (; i < seen.size(); ++i) {
          Field *f = nullptr;
          for (Field &c : fields)
            if (seen[i].addr == s.addr + c.offset) f = &c;
          if (!f) break;
          if (seen[i].size != 4) return where + "configuration access of the wrong size: " + at(i);
          if (!seen[i].write) {
            f->read = true;
            f->last_read = seen[i].value;
            continue;
          }
          if (!f->read) return where + "configuration store without a read first: " + at(i);
          if ((seen[i].value ^ f->last_read) & ~(f->width << f->shift))
            return where + "pin " + std::to_string(s.pin.pin) + " set-up changes other pins: " + at(i) +
                   " after reading " + hex(f->last_read);
          f->written = true;
          f->last_written = seen[i].value;
        }
        if (i == first) return where + "expected the set-up of pin " + std::to_string(s.pin.pin) + ", saw " + at(i);
        for (const Field &f : fields) {
          if (!f.written)
            return where + "pin " + std::to_string(s.pin.pin) + " set-up never writes " + hex(s.addr + f.offset);
          if (((f.last_written >> f.shift) & f.width) != f.value)
            return where + "pin " + std::to_string(s.pin.pin) + " ends with " + hex(f.last_written) + " in " +
                   hex(s.addr + f.offset) + ", expected field value " + std::to_string(f.value);
        }
        break;
      }
    }
  }
  if (i != seen.size()) return "unexpected access " + std::to_string(i) + " after the expected traffic: " + at(i);
  return {};
}

}  // namespace larkspur_test

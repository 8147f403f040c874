/*
 * Models the clock controller: its registers, oscillator start-up, the system clock switch and the
 * frequencies that follow. Start-up is measured in reads of CR, not in time, so a program that
 * never polls CR never sees HSE or a PLL become ready. CR and CFGR writes and CFGR reads try to
 * complete a requested clock switch, and clocks derives the tree from the registers as they stand.
 * After each register write or CFGR read, clock_changed compares HCLK with its earlier value,
 * notifies on_clock_change and checks the flash wait states.
 */
#include "vboard/models/rcc.h"

#include <cstdio>
#include <string>

namespace vboard {

namespace {
constexpr uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSEON = 1u << 16, HSERDY = 1u << 17, PLLON = 1u << 24,
                   PLLRDY = 1u << 25, PLLI2SON = 1u << 26, PLLI2SRDY = 1u << 27;
// The ready bits are left out, as refresh_ready alone derives them.
constexpr uint32_t kCrWritable = 0x0000'00F9u | HSEON | (1u << 18) | (1u << 19) | PLLON | PLLI2SON;
// Right shifts per prescaler code. The AHB table steps from 4 to 6 because there is no division by
// 32: code 11 divides by 16 and code 12 by 64.
constexpr uint8_t kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr uint8_t kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};

struct ResetValue {
  uint32_t offset;
  uint32_t value;
};
constexpr ResetValue kResetValues[] = {
    {Rcc::CR, 0x0000'0083},         {Rcc::PLLCFGR, 0x2400'3010},   {Rcc::AHB1ENR, 0x0010'0000},
    {Rcc::AHB1LPENR, 0x7E67'91FF},  {Rcc::AHB2LPENR, 0x0000'00F1}, {Rcc::AHB3LPENR, 0x0000'0001},
    {Rcc::APB1LPENR, 0x36FE'C9FF},  {Rcc::APB2LPENR, 0x0007'5F33}, {Rcc::CSR, 0x0E00'0000},
    {Rcc::PLLI2SCFGR, 0x2000'3000},
};
}  // namespace

Rcc::Rcc() : Model("RCC", kBase, 0x400) { reset(); }

bool Rcc::decodes(uint32_t offset) const {
  switch (offset & ~3u) {
    case CR:
    case PLLCFGR:
    case CFGR:
    case CIR:
    case AHB1RSTR:
    case AHB2RSTR:
    case AHB3RSTR:
    case APB1RSTR:
    case APB2RSTR:
    case AHB1ENR:
    case AHB2ENR:
    case AHB3ENR:
    case APB1ENR:
    case APB2ENR:
    case AHB1LPENR:
    case AHB2LPENR:
    case AHB3LPENR:
    case APB1LPENR:
    case APB2LPENR:
    case BDCR:
    case CSR:
    case SSCGR:
    case PLLI2SCFGR: return true;
    default: return false;
  }
}

void Rcc::reset() {
  for (auto &r : regs_) r = 0;
  for (const auto &rv : kResetValues) regs_[rv.offset / 4] = rv.value;
  hse_ = pll_ = plli2s_ = Osc{};
}

uint32_t Rcc::reg(uint32_t offset) const { return regs_[offset / 4]; }

// A PLL counts its polls only while its input runs: it cannot lock on a crystal
// that has not started.
void Rcc::poll(Osc &osc, bool enabled, bool source_ok, const StartUp &s) {
  if (!enabled || !source_ok || osc.ready) return;
  ++osc.polls;
  // With ready_after_polls at 3, the third counted read is the one that already shows the ready
  // bit, since read_reg refreshes CR before returning it.
  if (s.ready_after_polls != StartUp::kNeverReady && osc.polls >= s.ready_after_polls) osc.ready = true;
}

uint32_t Rcc::read_reg(uint32_t offset) {
  uint32_t &cr = regs_[CR / 4];
  if (offset == CR) {
    const bool pll_from_hse = (regs_[PLLCFGR / 4] & (1u << 22)) != 0;
    // HSE is polled before the PLLs, so the read that makes it ready also counts as the first poll
    // of a PLL fed by it.
    poll(hse_, (cr & HSEON) != 0, true, hse_startup);
    const bool pll_source_ok = pll_from_hse ? hse_.ready : (cr & HSION) != 0;
    poll(pll_, (cr & PLLON) != 0, pll_source_ok, pll_lock);
    poll(plli2s_, (cr & PLLI2SON) != 0, pll_source_ok, plli2s_lock);
    refresh_ready();
  } else if (offset == CFGR) {
    const uint32_t before = clocks().hclk_hz;
    // A source that became ready through CR polls is switched to here at the latest, so reading
    // CFGR can itself change HCLK.
    update_switch();
    clock_changed(before);
  }
  return regs_[offset / 4];
}

void Rcc::write_reg(uint32_t offset, uint32_t value, uint32_t lanes) {
  uint32_t &r = regs_[offset / 4];
  const uint32_t before = r;
  const ClockTree old_clocks = clocks();
  switch (offset) {
    case CR:
      r = merge(r, value, lanes, kCrWritable);
      // Switching an oscillator off discards its polls, so it has to start up from zero again.
      if (!(r & HSEON)) hse_ = Osc{};
      if (!(r & PLLON)) pll_ = Osc{};
      if (!(r & PLLI2SON)) plli2s_ = Osc{};
      refresh_ready();
      update_switch();
      break;
    case CFGR:
      r = merge(r, value, lanes, ~0xCu);  // SWS is read-only
      update_switch();
      break;
    case CSR: r = merge(r, value, lanes, 0xFF00'0001u); break;
    default: r = merge(r, value, lanes); break;
  }
  const bool is_rstr = offset == AHB1RSTR || offset == AHB2RSTR || offset == AHB3RSTR || offset == APB1RSTR ||
                       offset == APB2RSTR;
  // Reports only the bits that went from 0 to 1; holding a reset bit set does not trigger the
  // callback again.
  if (is_rstr && on_reset_asserted && (r & ~before)) on_reset_asserted(offset, r & ~before);
  clock_changed(old_clocks.hclk_hz);
}

void Rcc::clock_changed(uint32_t old_hclk_hz) {
  const uint32_t hclk = clocks().hclk_hz;
  if (hclk == old_hclk_hz) return;
  if (on_clock_change) on_clock_change();
  // Only a rise can leave the flash with too few wait states, so a falling clock is not checked,
  // nor is anything when no flash is attached.
  if (hclk < old_hclk_hz || !flash_) return;
  constexpr uint32_t kHzPerWaitState = 30'000'000;
  const uint32_t acr = flash_->reg(FlashInterface::ACR);
  const uint32_t latency = acr & 7;
  if (hclk <= kHzPerWaitState * (latency + 1)) return;
  // The minus one keeps exact multiples in the lower step: 90 MHz needs 2 wait states. At 168 MHz
  // the result is 5, so a latency of 4, good for 150 MHz, is refused.
  const uint32_t needed = (hclk - 1) / kHzPerWaitState;
  char acr_hex[16];
  std::snprintf(acr_hex, sizeof acr_hex, "0x%08X", acr);
  refuse("HCLK rises to " + std::to_string(hclk) + " Hz, which needs " + std::to_string(needed) +
         " flash wait states; FLASH ACR.LATENCY is " + std::to_string(latency) + " (ACR " + acr_hex + ")");
}

void Rcc::refresh_ready() {
  uint32_t &cr = regs_[CR / 4];
  // HSI is ready as soon as it is on; the others follow their poll counters.
  cr = (cr & ~(HSIRDY | HSERDY | PLLRDY | PLLI2SRDY)) | ((cr & HSION) ? HSIRDY : 0) | (hse_.ready ? HSERDY : 0) |
       (pll_.ready ? PLLRDY : 0) | (plli2s_.ready ? PLLI2SRDY : 0);
}

void Rcc::update_switch() {
  uint32_t &cfgr = regs_[CFGR / 4];
  const uint32_t cr = regs_[CR / 4];
  const uint32_t sw = cfgr & 0x3;
  bool ready = false;
  switch (sw) {
    case 0: ready = (cr & HSION) != 0; break;
    case 1: ready = hse_.ready; break;
    case 2: ready = pll_.ready; break;
    default: ready = false; break;
  }
  // Until the selected source is ready, SWS keeps naming the old one and the clocks stay as they
  // were. Selection 3 never becomes ready.
  if (ready && !clock_switch_never) cfgr = (cfgr & ~0xCu) | (sw << 2);
}

ClockTree Rcc::clocks() const {
  ClockTree t;
  const uint32_t cfgr = regs_[CFGR / 4];
  const uint32_t pllcfgr = regs_[PLLCFGR / 4];
  const uint32_t source = (pllcfgr & (1u << 22)) ? kHseHz : kHsiHz;
  const uint32_t m = pllcfgr & 0x3F;
  // A divider of 0 gives a PLL input of 0 Hz instead of a division by zero.
  t.pll_input_hz = m ? source / m : 0;
  // Uses SWS, the source in effect, not the requested SW.
  switch ((cfgr >> 2) & 0x3) {
    case 1: t.sysclk_hz = kHseHz; break;
    case 2: {
      const uint64_t vco = static_cast<uint64_t>(t.pll_input_hz) * ((pllcfgr >> 6) & 0x1FF);
      // The two-bit field 0 to 3 means division by 2, 4, 6 or 8: a 1 MHz input times 336 with
      // field 0 gives 168 MHz. The product is 64 bits wide because it can exceed 32 before the
      // division.
      t.sysclk_hz = static_cast<uint32_t>(vco / ((((pllcfgr >> 16) & 0x3) + 1) * 2));
      break;
    }
    default: t.sysclk_hz = kHsiHz; break;
  }
  t.hclk_hz = t.sysclk_hz >> kAhbShift[(cfgr >> 4) & 0xF];
  t.pclk1_hz = t.hclk_hz >> kApbShift[(cfgr >> 10) & 0x7];
  t.pclk2_hz = t.hclk_hz >> kApbShift[(cfgr >> 13) & 0x7];
  const uint32_t i2scfg = regs_[PLLI2SCFGR / 4];
  const uint32_t n = (i2scfg >> 6) & 0x1FF, r = (i2scfg >> 28) & 0x7;
  // i2s_hz is set only when the I2S PLL has locked, CFGR bit 23 is clear and the divider is not
  // zero.
  if (plli2s_.ready && !(cfgr & (1u << 23)) && r != 0)
    t.i2s_hz = static_cast<uint32_t>(static_cast<uint64_t>(t.pll_input_hz) * n / r);
  return t;
}

}  // namespace vboard

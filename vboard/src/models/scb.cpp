/*
 * Serves the system control block's registers. Vector table offset, control and fault status are
 * kept here, while priorities, pending bits, priority grouping and fault enables live in the
 * shared Nvic: reads assemble their value from it and writes pass straight on to it. A setting the
 * board cannot follow is stored first and then refused, so the message shows the new register
 * value. Fault bits gather through record_fault() until a write of ones clears them.
 */
#include "vboard/models/scb.h"

#include <cstdio>
#include <string>

namespace vboard {

namespace {
// CCR: the bits the board does not model (it runs with STKALIGN set; DIV_0_TRP it models).
constexpr uint32_t NONBASETHRDENA = 1u << 0, UNALIGN_TRP = 1u << 3, BFHFNMIGN = 1u << 8, STKALIGN = 1u << 9;
// SCR
constexpr uint32_t SLEEPONEXIT = 1u << 1, SLEEPDEEP = 1u << 2, SEVONPEND = 1u << 4;
// CPACR: access to CP10 and CP11, the floating-point unit.
constexpr uint32_t kFpuAccess = 0x00F0'0000;

std::string hex8(uint32_t v) {
  // Two characters for the prefix, eight digits and the terminating null.
  char b[11];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}
}  // namespace

Scb::Scb(Nvic &nvic) : Model("SCB", kBase, 0x100), nvic_(nvic) { reset(); }

bool Scb::decodes(uint32_t offset) const {
  return offset <= 0x3C || (offset >= 0x40 && offset <= 0x7C) || offset == CPACR;
}

// The Nvic's state is not touched here, so priorities and pending bits outlast this call.
void Scb::reset() {
  vtor_ = 0;
  aircr_ = 0xFA05'0000;
  scr_ = 0;
  ccr_ = STKALIGN;
  cfsr_ = hfsr_ = mmfar_ = bfar_ = cpacr_ = 0;
  current_exception = 0;
}

// Bits add up over several faults. Without an address, bfar_ and its valid flag keep what an
// earlier fault left.
void Scb::record_fault(uint32_t cfsr_bits, std::optional<uint32_t> bfar, bool forced) {
  cfsr_ |= cfsr_bits;
  if (bfar) {
    bfar_ = *bfar;
    cfsr_ |= BFARVALID;
  }
  if (forced) hfsr_ |= FORCED;
}

uint32_t Scb::read_reg(uint32_t offset) {
  switch (offset) {
    case CPUID: return 0x410F'C241;  // Cortex-M4 r0p1
    case ICSR: {
      // With exception 15 running, 14 next and only PendSV pending of the three flags, the value
      // is 0x1000'E00F.
      const int pending = nvic_.next_to_take();
      return static_cast<uint32_t>(current_exception) | (static_cast<uint32_t>(pending) << 12) |
             (nvic_.pending(Nvic::kSysTick) ? 1u << 26 : 0) | (nvic_.pending(Nvic::kPendSv) ? 1u << 28 : 0) |
             (nvic_.pending(Nvic::kNmi) ? 1u << 31 : 0);
    }
    case VTOR: return vtor_;
    // The key reads back as 0xFA05, not the 0x05FA a write needs, so writing a read value back
    // unchanged has no effect.
    case AIRCR: return 0xFA05'0000 | (nvic_.prigroup() << 8);
    case SCR: return scr_;
    case CCR: return ccr_;
    case SHPR1:
    case SHPR2:
    case SHPR3: {
      uint32_t v = 0;
      // Each register holds four priorities, one per byte: SHPR1 starts at exception 4, SHPR2 at 8
      // and SHPR3 at 12, so exception 15 sits in the top byte of SHPR3.
      const int first = 4 + static_cast<int>(offset - SHPR1);
      for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(nvic_.system_priority(first + i)) << (8 * i);
      return v;
    }
    case SHCSR: return nvic_.fault_enables();
    case CFSR: return cfsr_;
    case HFSR: return hfsr_;
    case MMFAR: return mmfar_;
    case BFAR: return bfar_;
    case CPACR: return cpacr_;
    default: return 0;
  }
}

void Scb::write_reg(uint32_t offset, uint32_t value, uint32_t lanes) {
  // Bytes outside the access become 0, so in the registers where ones act (ICSR, CFSR, HFSR) a
  // narrow write touches only its own bits.
  const uint32_t v = value & lanes;
  switch (offset) {
    case ICSR:
      if (v & (1u << 31)) nvic_.set_pending(Nvic::kNmi);
      if (v & (1u << 28)) nvic_.set_pending(Nvic::kPendSv);
      if (v & (1u << 26)) nvic_.set_pending(Nvic::kSysTick);
      break;
    case VTOR: vtor_ = merge(vtor_, value, lanes, 0xFFFF'FE00); break;
    // A write to the lower half alone has no key after masking and is dropped.
    case AIRCR:
      // Writes take effect only with the key 0x05FA in the upper half.
      if ((v >> 16) == 0x05FA) nvic_.set_prigroup((v >> 8) & 7);
      break;
    case SCR: {
      scr_ = merge(scr_, value, lanes, 0x16);
      for (const auto &[bit, what] : {std::pair{SLEEPONEXIT, "sleep on exit (SCR.SLEEPONEXIT)"},
                                      {SLEEPDEEP, "deep sleep (SCR.SLEEPDEEP)"},
                                      {SEVONPEND, "events on pending interrupts (SCR.SEVONPEND)"}})
        if (scr_ & bit) refuse("SCR " + hex8(scr_) + ": " + what + " is not modelled");
      break;
    }
    case CCR: {
      ccr_ = merge(ccr_, value, lanes, 0x31B);
      for (const auto &[bit, what] :
           {std::pair{NONBASETHRDENA, "thread mode with active exceptions (CCR.NONBASETHRDENA)"},
            {UNALIGN_TRP, "the unaligned access trap (CCR.UNALIGN_TRP)"},
            {BFHFNMIGN, "bus faults ignored at priority -1 (CCR.BFHFNMIGN)"}})
        if (ccr_ & bit) refuse("CCR " + hex8(ccr_) + ": " + what + " is not modelled");
      // This bit is refused when clear, unlike those above. It is set from reset, so a write to
      // the low byte alone passes, but a whole word of 0 does not.
      if (!(ccr_ & STKALIGN))
        refuse("CCR " + hex8(ccr_) + ": 4-byte stack alignment (CCR.STKALIGN clear) is not modelled");
      break;
    }
    case SHPR1:
    case SHPR2:
    case SHPR3: {
      const int first = 4 + static_cast<int>(offset - SHPR1);
      // Only the bytes written reach the Nvic: a byte write with lanes 0xFF00'0000 to SHPR3 sets
      // exception 15 and leaves 12 to 14 as they were.
      for (int i = 0; i < 4; ++i)
        if ((lanes >> (8 * i)) & 0xFF) nvic_.set_system_priority(first + i, static_cast<uint8_t>(value >> (8 * i)));
      nvic_.changed = true;
      break;
    }
    case SHCSR: nvic_.set_fault_enables(merge(nvic_.fault_enables(), value, lanes, 0x0007'0000)); break;
    case CFSR: cfsr_ &= ~v; break;  // write 1 to clear
    case HFSR: hfsr_ &= ~v; break;
    case CPACR:
      // Without the floating-point unit's state (lazy stacking, extended frames) the board cannot run it.
      cpacr_ = merge(cpacr_, value, lanes, kFpuAccess);
      if (cpacr_ & kFpuAccess)
        refuse("CPACR " + hex8(cpacr_) + ": the floating-point unit (CP10, CP11) is not modelled");
      break;
    default: break;
  }
}

}  // namespace vboard

/*
 * Models interrupt state and decides which exception runs next. Register writes, set_pending and
 * set_line mark exceptions as pending; next_to_take picks a candidate, and activate and deactivate
 * move it through its handler. The pending, active, line and priority arrays are indexed by
 * exception number, which is 16 plus the interrupt number, while enabled_ is indexed by the
 * interrupt number itself. The changed flag is raised by operations that may alter the outcome.
 */
#include "vboard/models/nvic.h"

#include "vboard/register_map.h"

namespace vboard {

namespace {
#define NVIC_REG(name) VBOARD_REG(NVIC_Type, name)
constexpr uint32_t NVIC_REG(ISER), NVIC_REG(ICER), NVIC_REG(ISPR), NVIC_REG(ICPR), NVIC_REG(IABR);
#undef NVIC_REG
constexpr uint32_t IPR = offsetof(NVIC_Type, IP);
constexpr int kWords = (Nvic::kIrqs + 31) / 32;
}  // namespace

Nvic::Nvic() : Model("NVIC", kBase, 0x400) { reset(); }

bool Nvic::decodes(uint32_t offset) const {
  // Banks are 0x80 apart: 0x84 is word 1 of the second bank, while 0xA0 lies past its eight words.
  if (offset < IPR) return (offset & 0x7F) < 0x20;  // eight words per bank
  return offset < IPR + 0xF0;
}

void Nvic::reset() {
  pending_.fill(false);
  active_.fill(false);
  line_.fill(false);
  enabled_.fill(false);
  priority_.fill(0);
  prigroup_ = 0;
  fault_enables_ = 0;
  changed = true;
}

uint32_t Nvic::read_reg(uint32_t offset) {
  if (offset >= IPR) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      // Each byte is one interrupt: at IPR + 4, i = 2 is interrupt 6, in bits 16 to 23.
      const uint32_t irq = offset - IPR + i;
      if (irq < kIrqs) v |= static_cast<uint32_t>(priority_[16 + irq]) << (8 * i);
    }
    return v;
  }
  const int word = static_cast<int>((offset & 0x7F) / 4);
  if (word >= kWords) return 0;
  uint32_t v = 0;
  for (int b = 0; b < 32; ++b) {
    const int irq = word * 32 + b;
    if (irq >= kIrqs) break;
    bool bit = false;
    switch (offset & ~0x7Fu) {
      case ISER:
      case ICER: bit = enabled_[irq]; break;
      case ISPR:
      case ICPR: bit = pending_[16 + irq]; break;
      case IABR: bit = active_[16 + irq]; break;
      default: break;
    }
    v |= static_cast<uint32_t>(bit) << b;
  }
  return v;
}

void Nvic::write_reg(uint32_t offset, uint32_t value, uint32_t lanes) {
  if (offset >= IPR) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t irq = offset - IPR + i;
      // Only the upper four priority bits are kept, so writing 0x5F stores 0x50. Bytes outside the
      // written lanes keep their value.
      if (irq < kIrqs && (lanes >> (8 * i) & 0xFF)) priority_[16 + irq] = (value >> (8 * i)) & 0xF0;
    }
    changed = true;
    return;
  }
  const int word = static_cast<int>((offset & 0x7F) / 4);
  const uint32_t v = value & lanes;
  for (int b = 0; b < 32; ++b) {
    const int irq = word * 32 + b;
    if (irq >= kIrqs || !(v & (1u << b))) continue;
    switch (offset & ~0x7Fu) {
      case ISER: enabled_[irq] = true; break;
      case ICER: enabled_[irq] = false; break;
      case ISPR: pending_[16 + irq] = true; break;
      case ICPR: pending_[16 + irq] = false; break;
      default: break;  // IABR is read-only
    }
  }
  changed = true;
}

void Nvic::set_pending(int exc) {
  pending_[exc] = true;
  changed = true;
}

void Nvic::set_line(int irq, bool level) {
  const int exc = 16 + irq;
  // Only a rising level pends the interrupt; a line that stays high is pended again by deactivate.
  if (level && !line_[exc]) set_pending(exc);
  line_[exc] = level;
}

int Nvic::priority(int exc) const {
  switch (exc) {
    case 1: return -3;
    case kNmi: return -2;
    case kHardFault: return -1;
    default: return priority_[exc];
  }
}

int Nvic::group_priority(int exc) const { return group(priority(exc)); }

int Nvic::group(int priority) const {
  if (priority < 0) return priority;
  // Strips the subpriority bits. With prigroup_ 4 the mask removes 0x1F, so 0x40 and 0x50 both
  // become 0x40 and neither preempts the other.
  return priority & ~((2 << prigroup_) - 1);
}

bool Nvic::enabled(int exc) const {
  if (exc >= 16) return enabled_[exc - 16];
  switch (exc) {
    case kMemManage: return fault_enables_ & (1u << 16);
    case kBusFault: return fault_enables_ & (1u << 17);
    case kUsageFault: return fault_enables_ & (1u << 18);
    default: return true;
  }
}

int Nvic::execution_priority() const {
  int best = kThreadPriority;
  for (int exc = 1; exc < kExceptions; ++exc)
    if (active_[exc] && group_priority(exc) < best) best = group_priority(exc);
  return best;
}

int Nvic::next_to_take() const {
  int best = 0;
  for (int exc = 1; exc < kExceptions; ++exc) {
    if (!pending_[exc] || !enabled(exc)) continue;
    // Candidates compete on full priority, subpriority included. The strict comparison leaves ties
    // to the lower exception number.
    if (best == 0 || priority(exc) < priority(best)) best = exc;
  }
  // Preemption compares group priorities only, so an equal group has to wait. 0 means there is
  // nothing to take.
  if (best != 0 && group_priority(best) < execution_priority()) return best;
  return 0;
}

void Nvic::activate(int exc) {
  pending_[exc] = false;
  active_[exc] = true;
  changed = true;
}

void Nvic::deactivate(int exc) {
  active_[exc] = false;
  // A source that still holds its line high runs its handler again.
  if (line_[exc]) pending_[exc] = true;
  changed = true;
}

}  // namespace vboard

// The interrupt controller, and the exception state of the core (pending and
// active exceptions, priorities) that the system control block shares.
#pragma once

#include <array>

#include "vboard/model.h"
#include "vboard/register_map.h"
#include "vboard/wiring.h"

namespace vboard {

class Nvic : public Model {
 public:
  static constexpr uint32_t kBase = wiring::kNvic.base;
  static constexpr int kIrqs = 82;
  static constexpr int kExceptions = 16 + kIrqs;
  static constexpr int kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6, kSvcall = 11, kPendSv = 14,
                       kSysTick = 15, kNmi = 2;
  static constexpr int kThreadPriority = 256;

  Nvic();

  bool decodes(uint32_t offset) const override;
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;

  // Exception numbers: 1..15 core exceptions, 16 + n for IRQ n.
  void set_pending(int exc);
  bool pending(int exc) const { return pending_[exc]; }
  bool active(int exc) const { return active_[exc]; }
  bool irq_enabled(int irq) const { return enabled_[irq]; }
  uint8_t irq_priority(int irq) const { return priority_[16 + irq]; }
  // A peripheral's interrupt line: a rising level pends the IRQ, and a line
  // still high when its handler returns pends it again.
  void set_line(int irq, bool level);

  int priority(int exc) const;        // raw priority, fixed ones negative
  int group_priority(int exc) const;  // the part that decides pre-emption
  int group(int priority) const;      // of a priority value, as for BASEPRI
  int execution_priority() const;     // of the running code; 256 in thread mode with nothing active
  // The pending exception that would pre-empt now, or 0.
  int next_to_take() const;
  void activate(int exc);
  void deactivate(int exc);

  void set_system_priority(int exc, uint8_t value) { priority_[exc] = value & 0xF0; }
  uint8_t system_priority(int exc) const { return priority_[exc]; }
  void set_prigroup(unsigned g) { prigroup_ = g & 7; }
  unsigned prigroup() const { return prigroup_; }
  void set_fault_enables(uint32_t shcsr_enables) { fault_enables_ = shcsr_enables; }
  uint32_t fault_enables() const { return fault_enables_; }
  bool enabled(int exc) const;

  // Set whenever pending or active state changes, for the core to re-check.
  bool changed = true;

 private:
  std::array<bool, kExceptions> pending_{}, active_{}, line_{};
  std::array<bool, kIrqs> enabled_{};
  std::array<uint8_t, kExceptions> priority_{};
  unsigned prigroup_ = 0;
  uint32_t fault_enables_ = 0;
};

}  // namespace vboard

// The system control block: CPUID, ICSR, VTOR, AIRCR, the system handler
// priorities and fault status, CPACR.
#pragma once

#include <optional>

#include "vboard/model.h"
#include "vboard/models/nvic.h"
#include "vboard/register_map.h"
#include "vboard/wiring.h"

namespace vboard {

class Scb : public Model {
 public:
  static constexpr uint32_t kBase = wiring::kScb.base;
#define SCB_REG(name) VBOARD_REG(SCB_Type, name)
  static constexpr uint32_t SCB_REG(CPUID), SCB_REG(ICSR), SCB_REG(VTOR), SCB_REG(AIRCR), SCB_REG(SCR), SCB_REG(CCR),
      SCB_REG(SHCSR), SCB_REG(CFSR), SCB_REG(HFSR), SCB_REG(MMFAR), SCB_REG(BFAR), SCB_REG(CPACR);
#undef SCB_REG
  // The system handler priority bytes SHP[0..11] as three words.
  static constexpr uint32_t SHPR1 = offsetof(SCB_Type, SHP), SHPR2 = SHPR1 + 4, SHPR3 = SHPR1 + 8;
  // CFSR: bus fault status (15:8) and usage fault status (31:16).
  static constexpr uint32_t IBUSERR = 1u << 8, PRECISERR = 1u << 9, BFARVALID = 1u << 15, UNDEFINSTR = 1u << 16,
                            INVSTATE = 1u << 17, INVPC = 1u << 18, NOCP = 1u << 19, DIVBYZERO = 1u << 25;
  // HFSR: a configurable fault escalated to HardFault.
  static constexpr uint32_t FORCED = 1u << 30;

  explicit Scb(Nvic &nvic);

  bool decodes(uint32_t offset) const override;
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;

  static constexpr uint32_t DIV_0_TRP = 1u << 4;  // CCR

  uint32_t vtor() const { return vtor_; }
  bool divide_by_zero_trap() const { return ccr_ & DIV_0_TRP; }
  uint32_t reg(uint32_t offset) { return read_reg(offset); }
  // The exception the core is running (its IPSR), for ICSR.VECTACTIVE.
  int current_exception = 0;
  // Fault status that the core records when it escalates a fault.
  // `forced`: escalated to HardFault (HFSR.FORCED).
  void record_fault(uint32_t cfsr_bits, std::optional<uint32_t> bfar, bool forced);

 private:
  Nvic &nvic_;
  uint32_t vtor_ = 0, aircr_ = 0, scr_ = 0, ccr_ = 0, cfsr_ = 0, hfsr_ = 0, mmfar_ = 0, bfar_ = 0, cpacr_ = 0;
};

}  // namespace vboard

// The system control block: CPUID, ICSR, VTOR, AIRCR, the system handler
// priorities and fault status, CPACR.
#pragma once

#include "vboard/model.h"
#include "vboard/models/nvic.h"

namespace vboard {

class Scb : public Model {
 public:
  static constexpr uint32_t kBase = 0xE000ED00;
  static constexpr uint32_t CPUID = 0x00, ICSR = 0x04, VTOR = 0x08, AIRCR = 0x0C, SCR = 0x10, CCR = 0x14,
                            SHPR1 = 0x18, SHPR2 = 0x1C, SHPR3 = 0x20, SHCSR = 0x24, CFSR = 0x28, HFSR = 0x2C,
                            MMFAR = 0x34, BFAR = 0x38, CPACR = 0x88;

  explicit Scb(Nvic &nvic);

  bool decodes(uint32_t offset) const override;
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;

  uint32_t vtor() const { return vtor_; }
  uint32_t reg(uint32_t offset) { return read_reg(offset); }
  // The exception the core is running (its IPSR), for ICSR.VECTACTIVE.
  int current_exception = 0;
  // Fault status that the core records when it escalates a fault.
  void record_fault(uint32_t cfsr_bits, uint32_t bfar, bool bfar_valid);

 private:
  Nvic &nvic_;
  uint32_t vtor_ = 0, aircr_ = 0, scr_ = 0, ccr_ = 0, cfsr_ = 0, hfsr_ = 0, mmfar_ = 0, bfar_ = 0, cpacr_ = 0;
};

}  // namespace vboard

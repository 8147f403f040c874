// A peripheral whose registers are plain storage with reset values and
// writable masks (the flash interface, the power controller).
#pragma once

#include <vector>

#include "vboard/model.h"
#include "vboard/register_map.h"
#include "vboard/wiring.h"

namespace vboard {

struct RegisterSpec {
  uint32_t offset;
  uint32_t reset;
  uint32_t writable;
  bool write_only = false;  // reads as 0 (key registers)
};

class RegisterFile : public Model {
 public:
  RegisterFile(std::string name, uint32_t base, std::vector<RegisterSpec> specs);

  bool decodes(uint32_t offset) const override { return find(offset) != nullptr; }
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;

  uint32_t reg(uint32_t offset) const;

 private:
  const RegisterSpec *find(uint32_t offset) const;
  std::vector<RegisterSpec> specs_;
  std::vector<uint32_t> values_;
};

// FLASH interface at 0x40023C00: ACR, KEYR, OPTKEYR, SR, CR, OPTCR.
class FlashInterface : public RegisterFile {
 public:
  static constexpr uint32_t kBase = wiring::kFlash.base, VBOARD_REG(FLASH_TypeDef, ACR);
  FlashInterface();
};

// Power controller at 0x40007000: CR (VOS reads 1 at reset on this chip), CSR.
class Pwr : public RegisterFile {
 public:
  static constexpr uint32_t kBase = wiring::kPwr.base, VBOARD_REG(PWR_TypeDef, CR);
  Pwr();
};

}  // namespace vboard

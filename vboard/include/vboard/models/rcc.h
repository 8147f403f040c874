// Reset and clock control: oscillators and PLLs with settable start-up,
// peripheral clock gates and resets, and the clock tree the registers select.
#pragma once

#include <functional>

#include "vboard/model.h"

namespace vboard {

struct ClockTree {
  uint32_t sysclk_hz = 0;
  uint32_t hclk_hz = 0;
  uint32_t pclk1_hz = 0;
  uint32_t pclk2_hz = 0;
  uint32_t pll_input_hz = 0;  // PLL source / M, shared by the main and the I2S PLL
  uint32_t i2s_hz = 0;        // 0 while the I2S PLL is not locked
};

// How many reads of CR after its enable a ready bit needs before it shows.
struct StartUp {
  static constexpr uint32_t kNeverReady = 0xFFFFFFFFu;
  uint32_t ready_after_polls = 1;
  static StartUp never() { return {kNeverReady}; }
  static StartUp after(uint32_t polls) { return {polls}; }
};

class Rcc : public Model {
 public:
  static constexpr uint32_t kBase = 0x40023800;
  static constexpr uint32_t CR = 0x00, PLLCFGR = 0x04, CFGR = 0x08, CIR = 0x0C, AHB1RSTR = 0x10,
                            AHB2RSTR = 0x14, AHB3RSTR = 0x18, APB1RSTR = 0x20, APB2RSTR = 0x24,
                            AHB1ENR = 0x30, AHB2ENR = 0x34, AHB3ENR = 0x38, APB1ENR = 0x40, APB2ENR = 0x44,
                            AHB1LPENR = 0x50, AHB2LPENR = 0x54, AHB3LPENR = 0x58, APB1LPENR = 0x60,
                            APB2LPENR = 0x64, BDCR = 0x70, CSR = 0x74, SSCGR = 0x80, PLLI2SCFGR = 0x84;
  static constexpr uint32_t kHseHz = 8'000'000, kHsiHz = 16'000'000;

  Rcc();

  // Fault and timing settings; they survive reset().
  StartUp hse_startup = StartUp::after(20);
  StartUp pll_lock = StartUp::after(10);
  StartUp plli2s_lock = StartUp::after(10);
  bool clock_switch_never = false;

  bool decodes(uint32_t offset) const override;
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;

  ClockTree clocks() const;
  uint32_t reg(uint32_t offset) const;
  bool enabled(uint32_t enr_offset, uint32_t mask) const { return (reg(enr_offset) & mask) != 0; }

  // Called with the reset register's offset and the bits that became set.
  std::function<void(uint32_t rstr_offset, uint32_t asserted)> on_reset_asserted;
  // Called when the core clock changes.
  std::function<void()> on_clock_change;

 private:
  struct Osc {
    uint32_t polls = 0;  // CR reads since the enable, with the input running
    bool ready = false;
  };
  void poll(Osc &osc, bool enabled, bool source_ok, const StartUp &s);
  void refresh_ready();
  void update_switch();

  uint32_t regs_[0x88 / 4] = {};
  Osc hse_, pll_, plli2s_;
};

}  // namespace vboard

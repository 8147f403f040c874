// Reset and clock control: oscillators and PLLs with settable start-up,
// peripheral clock gates and resets, and the clock tree the registers select.
// HCLK rising above what the flash interface's wait states allow (at 2.7 to
// 3.6 V: 30 MHz per wait state and one more) is an error at that moment.
#pragma once

#include <functional>

#include "stm32f4xx_regs.h"
#include "vboard/model.h"
#include "vboard/models/register_file.h"
#include "vboard/register_map.h"
#include "vboard/wiring.h"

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
  static constexpr uint32_t kBase = wiring::kRcc.base;
#define RCC_REG(name) VBOARD_REG(RCC_TypeDef, name)
  static constexpr uint32_t RCC_REG(CR), RCC_REG(PLLCFGR), RCC_REG(CFGR), RCC_REG(CIR), RCC_REG(AHB1RSTR),
      RCC_REG(AHB2RSTR), RCC_REG(AHB3RSTR), RCC_REG(APB1RSTR), RCC_REG(APB2RSTR), RCC_REG(AHB1ENR), RCC_REG(AHB2ENR),
      RCC_REG(AHB3ENR), RCC_REG(APB1ENR), RCC_REG(APB2ENR), RCC_REG(AHB1LPENR), RCC_REG(AHB2LPENR), RCC_REG(AHB3LPENR),
      RCC_REG(APB1LPENR), RCC_REG(APB2LPENR), RCC_REG(BDCR), RCC_REG(CSR), RCC_REG(SSCGR), RCC_REG(PLLI2SCFGR);
#undef RCC_REG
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

  // The flash interface whose ACR.LATENCY the core clock must respect.
  void connect_flash(const FlashInterface &flash) { flash_ = &flash; }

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
  void clock_changed(uint32_t old_hclk_hz);

  const FlashInterface *flash_ = nullptr;

  uint32_t regs_[0x88 / 4] = {};
  Osc hse_, pll_, plli2s_;
};

}  // namespace vboard

// A GPIO port: configuration registers, pin levels and a timestamped history
// of every output level change.
#pragma once

#include <functional>
#include <vector>

#include "vboard/model.h"
#include "vboard/register_map.h"
#include "vboard/wiring.h"

namespace vboard {

struct PinChange {
  Time time;
  char port;
  int pin;
  bool level;
};

class Gpio : public Model {
 public:
  static constexpr uint32_t kBaseA = wiring::gpio(0).base;
  static constexpr uint32_t VBOARD_REG(GPIO_TypeDef, MODER), VBOARD_REG(GPIO_TypeDef, OTYPER),
      VBOARD_REG(GPIO_TypeDef, OSPEEDR), VBOARD_REG(GPIO_TypeDef, PUPDR), VBOARD_REG(GPIO_TypeDef, IDR),
      VBOARD_REG(GPIO_TypeDef, ODR), VBOARD_REG(GPIO_TypeDef, LCKR);
  // BSRR is the set half BSRRL and the reset half BSRRH; AFR[0] and AFR[1].
  static constexpr uint32_t BSRR = offsetof(GPIO_TypeDef, BSRRL), AFRL = offsetof(GPIO_TypeDef, AFR), AFRH = AFRL + 4;
  enum Mode { kInput = 0, kOutput = 1, kAlternate = 2, kAnalog = 3 };

  // `now` gives the board's time for the history.
  Gpio(int index, const Time *now);

  bool decodes(uint32_t offset) const override { return offset < 0x28; }
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;
  void power_on() override;

  char letter() const { return letter_; }
  uint32_t reg(uint32_t offset) const;
  int mode(int pin) const { return (moder_ >> (2 * pin)) & 3; }
  int speed(int pin) const { return (ospeedr_ >> (2 * pin)) & 3; }
  int pull(int pin) const { return (pupdr_ >> (2 * pin)) & 3; }
  bool open_drain(int pin) const { return (otyper_ >> pin) & 1; }
  int alternate(int pin) const { return (afr_[pin / 8] >> (4 * (pin % 8))) & 0xF; }
  bool output_level(int pin) const { return (odr_ >> pin) & 1; }
  // Driven high as an output (an LED on the pin is lit).
  bool driven_high(int pin) const { return mode(pin) == kOutput && output_level(pin); }
  const std::vector<PinChange> &history() const { return history_; }
  // Called after every register write (a device that watches its pins).
  std::function<void()> on_write;

 private:
  void set_odr(uint32_t odr);

  int index_;
  char letter_;
  const Time *now_;
  uint32_t moder_ = 0, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0, lckr_ = 0;
  uint32_t afr_[2] = {};
  std::vector<PinChange> history_;
};

}  // namespace vboard

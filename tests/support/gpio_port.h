// A GPIO port's configuration and output registers as one record, set on the
// board from the host and read back through the model without side effects.
#pragma once

#include <cstdint>
#include <ostream>

#include "hex.h"
#include "registers.h"
#include "vboard/board.h"

namespace larkspur_test {

struct GpioPort {
  uint32_t moder, otyper, ospeedr, pupdr, odr, afrl, afrh;
  bool operator==(const GpioPort &o) const {
    return moder == o.moder && otyper == o.otyper && ospeedr == o.ospeedr && pupdr == o.pupdr && odr == o.odr &&
           afrl == o.afrl && afrh == o.afrh;
  }
};

inline std::ostream &operator<<(std::ostream &os, const GpioPort &p) {
  return os << "{MODER " << hex(p.moder) << " OTYPER " << hex(p.otyper) << " OSPEEDR " << hex(p.ospeedr) << " PUPDR "
            << hex(p.pupdr) << " ODR " << hex(p.odr) << " AFR " << hex(p.afrh) << ":" << hex(p.afrl) << "}";
}

inline GpioPort read_port(vboard::Board &board, char letter) {
  const vboard::Gpio &g = board.gpio(letter);
  return {g.reg(gpio::MODER), g.reg(gpio::OTYPER), g.reg(gpio::OSPEEDR), g.reg(gpio::PUPDR),
          g.reg(gpio::ODR),   g.reg(gpio::AFRL),   g.reg(gpio::AFRH)};
}

// The port clocked, then each register written as the record has it.
inline void preset_port(vboard::Board &board, char letter, const GpioPort &p) {
  board.write32(rcc::kBase + rcc::AHB1ENR, board.rcc().reg(rcc::AHB1ENR) | (rcc::GPIOAEN << (letter - 'A')));
  const uint32_t base = gpio::base(letter);
  board.write32(base + gpio::MODER, p.moder);
  board.write32(base + gpio::OTYPER, p.otyper);
  board.write32(base + gpio::OSPEEDR, p.ospeedr);
  board.write32(base + gpio::PUPDR, p.pupdr);
  board.write32(base + gpio::ODR, p.odr);
  board.write32(base + gpio::AFRL, p.afrl);
  board.write32(base + gpio::AFRH, p.afrh);
}

}  // namespace larkspur_test

/*
 * Models one GPIO port's registers and keeps a timed history of its output data bits. ODR writes,
 * BSRR writes and reset all go through set_odr, which compares the old and new values and logs the
 * pins that differ. Input levels are not stored: reg works out IDR from pin modes, outputs and
 * pulls on each read.
 */
#include "vboard/models/gpio.h"

namespace vboard {

namespace {
struct PortReset {
  uint32_t moder, ospeedr, pupdr;
};
constexpr PortReset kPortReset[] = {
    {0xA800'0000, 0x0000'0000, 0x6400'0000},  // A: the debug pins
    {0x0000'0280, 0x0000'00C0, 0x0000'0100},  // B
    {0, 0, 0},
    {0, 0, 0},
};
}  // namespace

Gpio::Gpio(int index, const Time *now)
    : Model(std::string("GPIO") + static_cast<char>('A' + index), kBaseA + 0x400u * static_cast<uint32_t>(index),
            0x400),
      index_(index),
      letter_(static_cast<char>('A' + index)),
      now_(now) {
  reset();
}

void Gpio::reset() {
  // Ports from index 4 on share the last, all-zero entry.
  const PortReset &r = kPortReset[index_ < 4 ? index_ : 3];
  moder_ = r.moder;
  ospeedr_ = r.ospeedr;
  pupdr_ = r.pupdr;
  otyper_ = lckr_ = 0;
  afr_[0] = afr_[1] = 0;
  set_odr(0);
}

void Gpio::power_on() {
  // Reset drops ODR to 0 and so may log falling pins; the history is therefore cleared after it,
  // not before.
  reset();
  history_.clear();
}

uint32_t Gpio::reg(uint32_t offset) const {
  switch (offset) {
    case MODER: return moder_;
    case OTYPER: return otyper_;
    case OSPEEDR: return ospeedr_;
    case PUPDR: return pupdr_;
    case ODR: return odr_;
    case LCKR: return lckr_;
    case AFRL: return afr_[0];
    case AFRH: return afr_[1];
    case IDR: {
      uint32_t idr = 0;
      for (int pin = 0; pin < 16; ++pin) {
        // A pin that is not driven reads high only when its pull setting is 1, otherwise low.
        const bool level = (mode(pin) == kOutput || mode(pin) == kAlternate) ? output_level(pin) : pull(pin) == 1;
        idr |= static_cast<uint32_t>(level) << pin;
      }
      return idr;
    }
    default: return 0;  // BSRR reads as 0
  }
}

uint32_t Gpio::read_reg(uint32_t offset) { return reg(offset); }

void Gpio::write_reg(uint32_t offset, uint32_t value, uint32_t lanes) {
  switch (offset) {
    case MODER: moder_ = merge(moder_, value, lanes); break;
    case OTYPER: otyper_ = merge(otyper_, value, lanes, 0xFFFF); break;
    case OSPEEDR: ospeedr_ = merge(ospeedr_, value, lanes); break;
    case PUPDR: pupdr_ = merge(pupdr_, value, lanes); break;
    case ODR: set_odr(merge(odr_, value, lanes, 0xFFFF)); break;
    case BSRR: {
      // Set has priority over reset when both bits of a pin are written.
      const uint32_t v = value & lanes;
      set_odr((odr_ & ~(v >> 16)) | (v & 0xFFFF));
      break;
    }
    case LCKR: lckr_ = merge(lckr_, value, lanes, 0x1FFFF); break;
    case AFRL: afr_[0] = merge(afr_[0], value, lanes); break;
    case AFRH: afr_[1] = merge(afr_[1], value, lanes); break;
    default: break;  // IDR is read-only
  }
  if (on_write) on_write();
}

void Gpio::set_odr(uint32_t odr) {
  // Only differing bits are logged: going from 0x3 to 0x6 gives 0x5, so pin 0 is logged low and
  // pin 2 high.
  const uint32_t changed = odr ^ odr_;
  odr_ = odr;
  for (int pin = 0; pin < 16; ++pin)
    if (changed & (1u << pin)) history_.push_back({*now_, letter_, pin, ((odr >> pin) & 1) != 0});
}

}  // namespace vboard

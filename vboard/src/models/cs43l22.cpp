#include "vboard/models/cs43l22.h"

#include <algorithm>

namespace vboard {

namespace {

struct ResetValue {
  uint8_t reg;
  uint8_t value;
};
// Registers not listed reset to 0x00.
constexpr ResetValue kResetValues[] = {
    {Cs43l22::CHIP_ID, Cs43l22::kChipId}, {Cs43l22::POWER_CTL1, 0x01}, {Cs43l22::POWER_CTL2, 0x05},
    {Cs43l22::CLOCKING_CTL, 0xA0},        {Cs43l22::ANALOG_ZC_SR, 0xA5}, {Cs43l22::MISC_CTL, 0x02},
    {Cs43l22::TONE_CTL, 0x88},
};

// Power Control 2: headphone B in bits 7..6, A in 5..4; 0b10 is always on.
constexpr uint8_t kHeadphoneBits = 0xF0, kHeadphonesAlwaysOn = 0xA0;

void load_reset_values(uint8_t (&regs)[Cs43l22::kRegisters]) {
  for (auto &r : regs) r = 0;
  for (const auto &rv : kResetValues) regs[rv.reg] = rv.value;
}

}  // namespace

Cs43l22::Cs43l22(const Gpio &port_d, const Time *now) : port_d_(port_d), now_(now) { power_on(); }

void Cs43l22::power_on() {
  load_reset_values(regs_);
  seen_pin_changes_ = port_d_.history().size();
  map_ = 0;
  increment_ = expect_map_ = false;
  settings_.clear();
  note_setting(*now_, in_reset());
}

void Cs43l22::sync() const {
  const auto &changes = port_d_.history();
  for (; seen_pin_changes_ < changes.size(); ++seen_pin_changes_) {
    const PinChange &c = changes[seen_pin_changes_];
    if (c.pin != kResetPin) continue;
    if (!c.level) load_reset_values(regs_);
    note_setting(c.time, !c.level);
  }
  if (in_reset()) load_reset_values(regs_);
}

void Cs43l22::note_setting(Time at, bool reset) const {
  Setting s{at,           reset,         regs_[POWER_CTL1],   regs_[POWER_CTL2],
                  regs_[PCMA_VOL], regs_[PCMB_VOL], regs_[MASTER_A_VOL], regs_[MASTER_B_VOL]};
  if (!settings_.empty()) {
    const Setting &last = settings_.back();
    s.time = std::max(s.time, last.time);  // the history stays in time order
    if (last.reset == s.reset && last.power1 == s.power1 && last.power2 == s.power2 && last.pcm_a == s.pcm_a &&
        last.pcm_b == s.pcm_b && last.master_a == s.master_a && last.master_b == s.master_b)
      return;
  }
  settings_.push_back(s);
}

uint8_t Cs43l22::reg(uint8_t n) const {
  sync();
  return n < kRegisters ? regs_[n] : 0;
}

bool Cs43l22::headphones_on() const { return (reg(POWER_CTL2) & kHeadphoneBits) == kHeadphonesAlwaysOn; }

bool Cs43l22::on_address(bool read) {
  sync();
  if (!answers()) return false;
  expect_map_ = !read;
  return true;
}

bool Cs43l22::on_write(uint8_t byte) {
  sync();
  if (!answers()) return false;
  if (expect_map_) {
    map_ = byte & 0x7F;
    increment_ = (byte & 0x80) != 0;
    expect_map_ = false;
    return true;
  }
  if (map_ < kRegisters && map_ != CHIP_ID) {
    regs_[map_] = byte;
    note_setting(*now_, false);
  }
  if (increment_) map_ = static_cast<uint8_t>((map_ + 1) & 0x7F);
  return true;
}

uint8_t Cs43l22::on_read() {
  sync();
  if (!answers()) return 0xFF;
  const auto wrong = misread.find(map_);
  const uint8_t v = wrong != misread.end() ? wrong->second : (map_ < kRegisters ? regs_[map_] : 0);
  if (increment_) map_ = static_cast<uint8_t>((map_ + 1) & 0x7F);
  return v;
}

}  // namespace vboard

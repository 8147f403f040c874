#include "vboard/models/cs43l22.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {

struct ResetValue {
  uint8_t reg;
  uint8_t value;
};
// Registers not listed reset to 0x00.
constexpr ResetValue kResetValues[] = {
    {Cs43l22::CHIP_ID, Cs43l22::kChipId},
    {Cs43l22::POWER_CTL1, 0x01},
    {Cs43l22::POWER_CTL2, 0x05},
    {Cs43l22::CLOCKING_CTL, 0xA0},
    {Cs43l22::ANALOG_ZC_SR, 0xA5},
    {Cs43l22::MISC_CTL, 0x02},
    {Cs43l22::TONE_CTL, 0x88},
};

// Power Control 2: headphone B in bits 7..6, A in 5..4; 0b10 is always on.
constexpr uint8_t kHeadphoneBits = 0xF0, kHeadphonesAlwaysOn = 0xA0;

uint8_t reset_value(uint8_t reg) {
  for (const auto &rv : kResetValues)
    if (rv.reg == reg) return rv.value;
  return 0;
}

void load_reset_values(uint8_t (&regs)[Cs43l22::kRegisters]) {
  for (auto &r : regs) r = 0;
  for (const auto &rv : kResetValues) regs[rv.reg] = rv.value;
}

// Registers whose effect the model follows: power, the interface (checked
// against I2S3) and the volumes.
constexpr uint8_t kModelled[] = {Cs43l22::CHIP_ID,  Cs43l22::POWER_CTL1, Cs43l22::POWER_CTL2,   Cs43l22::INTERFACE_CTL1,
                                 Cs43l22::PCMA_VOL, Cs43l22::PCMB_VOL,   Cs43l22::MASTER_A_VOL, Cs43l22::MASTER_B_VOL};
// Clocking Control with speed auto-detect: the chip follows the clocks it is given.
constexpr uint8_t kAutoSpeed = 0x80;

// Interface Control 1.
constexpr uint8_t kMaster = 0x80, kDsp = 0x10, kDacdifShift = 2, kAwl = 0x03, kAwl16 = 0x03;
// I2S3's I2SSTD and the DACDIF that reads the same format.
constexpr int kDacdifFor[] = {1, 0, 2};  // Philips: I2S; MSB: left-justified; LSB: right-justified
constexpr const char *kStandards[] = {"Philips", "MSB-justified", "LSB-justified", "PCM"};
constexpr const char *kFormats[] = {"left-justified", "I2S", "right-justified", "reserved"};

std::string hex2(uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

}  // namespace

Cs43l22::Cs43l22(const Gpio &port_d, const Time *now) : port_d_(port_d), now_(now) { power_on(); }

void Cs43l22::connect_audio(const Gpio &port_c, const SpiI2s &i2s) {
  port_c_ = &port_c;
  i2s_ = &i2s;
}

bool Cs43l22::clocked() const {
  constexpr uint32_t kMckoe = 1u << 9;  // I2SPR: the master clock output
  return port_c_ && i2s_ && i2s_->transmitting() && (i2s_->reg(SpiI2s::I2SPR) & kMckoe) &&
         port_c_->mode(kMclkPin) == Gpio::kAlternate && port_c_->alternate(kMclkPin) == kMclkAlternate;
}

void Cs43l22::audio_changed() {
  sync();
  check_interface();
}

std::map<uint8_t, uint8_t> Cs43l22::unmodelled_settings() const {
  sync();
  std::map<uint8_t, uint8_t> out;
  for (uint8_t r = 0; r < kRegisters; ++r) {
    if (std::find(std::begin(kModelled), std::end(kModelled), r) != std::end(kModelled)) continue;
    if (r == CLOCKING_CTL && (regs_[r] & kAutoSpeed)) continue;
    if (regs_[r] != reset_value(r)) out[r] = regs_[r];
  }
  return out;
}

// What would garble the sound on the chip: a format other than I2S3's
// standard, a codec that drives the clocks against a master I2S3, DSP mode,
// no master clock.
void Cs43l22::check_interface() const {
  if (!on_unmodelled || !i2s_ || !i2s_->transmitting() || in_reset() || !powered()) return;
  const uint8_t ifc = regs_[INTERFACE_CTL1];
  const std::string reg6 = "Interface Control 1 (0x06) " + hex2(ifc);
  const uint32_t standard = (i2s_->reg(SpiI2s::I2SCFGR) >> 4) & 3;
  const int dacdif = (ifc >> kDacdifShift) & 3;
  std::string why;
  if (ifc & kMaster) {
    why = reg6 + " makes the codec master (M/S) of a master I2S3";
  } else if (ifc & kDsp) {
    why = reg6 + " selects DSP mode against I2S3's " + kStandards[standard] + " frames";
  } else if (standard < 3 && dacdif != kDacdifFor[standard]) {
    why = reg6 + " reads " + kFormats[dacdif] + " data (DACDIF " + std::to_string(dacdif) + ") from I2S3's " +
          kStandards[standard] + " frames";
  } else if (dacdif == 2 && (ifc & kAwl) != kAwl16) {
    why = reg6 + " reads right-justified data wider than I2S3's 16 bits (AWL " + std::to_string(ifc & kAwl) + ")";
  } else if (!clocked()) {
    char i2spr[16];
    std::snprintf(i2spr, sizeof i2spr, "0x%04X", i2s_->reg(SpiI2s::I2SPR));
    why = "no master clock reaches the codec while I2S3 sends frames (PC7 mode " +
          std::to_string(port_c_ ? port_c_->mode(kMclkPin) : 0) + " AF" +
          std::to_string(port_c_ ? port_c_->alternate(kMclkPin) : 0) + ", I2SPR " + i2spr +
          "; needs AF6 and I2SPR.MCKOE)";
  }
  if (why.empty() || why == reported_) return;
  reported_ = why;
  on_unmodelled("CS43L22: " + why);
}

void Cs43l22::power_on() {
  load_reset_values(regs_);
  seen_pin_changes_ = port_d_.history().size();
  map_ = 0;
  increment_ = expect_map_ = false;
  settings_.clear();
  reported_.clear();
  note_setting(*now_, in_reset() || !clocked());
}

// A change of PD4's level counts as the reset line's only while PD4 is an
// output; its mode as it stands now stands for the pin's mode at the change.
void Cs43l22::sync() const {
  const auto &changes = port_d_.history();
  const bool output = port_d_.mode(kResetPin) == Gpio::kOutput;
  for (; seen_pin_changes_ < changes.size(); ++seen_pin_changes_) {
    const PinChange &c = changes[seen_pin_changes_];
    if (c.pin != kResetPin) continue;
    const bool high = c.level && output && !held_in_reset;
    if (!high) load_reset_values(regs_);
    note_setting(c.time, !high || !clocked());
  }
  if (in_reset()) load_reset_values(regs_);
  note_setting(*now_, in_reset() || !clocked());
}

void Cs43l22::note_setting(Time at, bool silent) const {
  Setting s{at,
            silent,
            regs_[POWER_CTL1],
            regs_[POWER_CTL2],
            regs_[PCMA_VOL],
            regs_[PCMB_VOL],
            regs_[MASTER_A_VOL],
            regs_[MASTER_B_VOL]};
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
    note_setting(*now_, !clocked());
    check_interface();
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

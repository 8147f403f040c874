// The CS43L22's audio side: the frames it receives over I2S3, shaped by its
// power, output and volume settings into the headphone signal.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vboard/models/cs43l22.h"

namespace vboard {

namespace {

constexpr uint8_t kPcmMute = 0x80;
// Power Control 2: headphone A in bits 5..4, B in 7..6; 0b10 is always on.
// The headphone/speaker detect pin is not modelled, so the settings that
// follow it leave the headphones off.
constexpr unsigned kHeadphoneAShift = 4, kHeadphoneBShift = 6;
constexpr uint8_t kAlwaysOn = 0b10;

double gain(bool on, double db) { return on ? std::pow(10.0, db / 20.0) : 0.0; }

int16_t shape_sample(uint16_t sample, double g) {
  const long v = std::lround(static_cast<int16_t>(sample) * g);
  return static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

double Cs43l22::master_volume_db(uint8_t byte) {
  if (byte <= 0x18) return 0.5 * byte;
  if (byte <= 0x34) return -102.0;
  return 0.5 * (byte - 256);
}

double Cs43l22::pcm_volume_db(uint8_t byte) {
  const int v = byte & 0x7F;
  return v <= 0x18 ? 0.5 * v : 0.5 * (v - 128);
}

Cs43l22::Output::Sample Cs43l22::Output::shape(Time start, uint16_t left, uint16_t right) {
  codec_.sync();
  const std::vector<Setting> &settings = codec_.settings_;
  bool changed = !started_ || setting_ >= settings.size();  // a power-on starts the history afresh
  if (setting_ >= settings.size()) setting_ = 0;
  started_ = true;
  while (setting_ + 1 < settings.size() && settings[setting_ + 1].time <= start) {
    ++setting_;
    changed = true;
  }
  if (changed) {
    const Setting &s = settings[setting_];
    const bool live = !s.reset && s.power1 == kPoweredUp;
    const bool a_on = live && ((s.power2 >> kHeadphoneAShift) & 3) == kAlwaysOn && !(s.pcm_a & kPcmMute);
    const bool b_on = live && ((s.power2 >> kHeadphoneBShift) & 3) == kAlwaysOn && !(s.pcm_b & kPcmMute);
    gain_a_ = gain(a_on, master_volume_db(s.master_a) + pcm_volume_db(s.pcm_a));
    gain_b_ = gain(b_on, master_volume_db(s.master_b) + pcm_volume_db(s.pcm_b));
  }
  return {shape_sample(left, gain_a_), shape_sample(right, gain_b_)};
}

std::vector<int16_t> Cs43l22::headphones(const SpiI2s &i2s) const {
  Output output(*this);
  const std::vector<uint16_t> &slots = i2s.slots();
  const size_t frames = std::min<size_t>(i2s.frames(), slots.size() / 2);
  std::vector<int16_t> out(2 * frames);
  for (size_t f = 0; f < frames; ++f) {
    const Output::Sample s = output.shape(i2s.slot_start(2 * f), slots[2 * f], slots[2 * f + 1]);
    out[2 * f] = s.a;
    out[2 * f + 1] = s.b;
  }
  return out;
}

}  // namespace vboard

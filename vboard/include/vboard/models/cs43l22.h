// The CS43L22's control port: a device on I2C1 at 0x4A (0x94 with the
// direction bit), its register file and its reset line on PD4.
//
// The first byte after the address of a write is the map byte: the register
// address in bits 6..0 and, in bit 7, auto-increment for the bytes that
// follow; a read goes on from the register the last map byte named. Unless
// PD4 is an output driving high the chip is held in reset: it does not answer
// and its registers return to their reset values.
//
// Its audio side: the frames it receives over I2S become the headphone
// signal as its settings at each frame's time shape it (see headphones()). It
// plays only while I2S3's master clock reaches it (PC7 on AF6 with
// I2SPR.MCKOE set, 256 times the frame rate). While it is powered up and I2S3
// transmits, its interface settings must match what I2S3 sends: DACDIF the
// standard, slave of the master I2S3, DSP mode off, the master clock there;
// a mismatch is an error. Settings that it stores but that shape nothing
// here (tone control and the like) are listed by unmodelled_settings().
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vboard/models/gpio.h"
#include "vboard/models/i2c.h"
#include "vboard/models/spi_i2s.h"

namespace vboard {

class Cs43l22 : public I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x4A;
  static constexpr int kResetPin = wiring::kCodecReset.pin;  // active low
  static constexpr uint8_t CHIP_ID = 0x01, POWER_CTL1 = 0x02, POWER_CTL2 = 0x04, CLOCKING_CTL = 0x05,
                           INTERFACE_CTL1 = 0x06, ANALOG_ZC_SR = 0x0A, MISC_CTL = 0x0E, PCMA_VOL = 0x1A,
                           PCMB_VOL = 0x1B, TONE_CTL = 0x1F, MASTER_A_VOL = 0x20, MASTER_B_VOL = 0x21,
                           LIMITER_CTL1 = 0x27;
  static constexpr uint8_t kChipId = 0xE3;  // chip id 11100, revision B1
  static constexpr uint8_t kPoweredUp = 0x9E;
  static constexpr unsigned kRegisters = 0x35;  // map addresses 0x00..0x34
  // The master clock's pin: PC7, I2S3_MCK on alternate function 6.
  static constexpr int kMclkPin = 7, kMclkAlternate = 6;

  // `now` gives the board's time for the history of its settings.
  Cs43l22(const Gpio &port_d, const Time *now);
  // The audio port: I2S3 and the port of its master clock pin.
  void connect_audio(const Gpio &port_c, const SpiI2s &i2s);
  // A setting that would garble the sound on the chip stops the run as loudly
  // as an unmodelled access (set by the board).
  std::function<void(const std::string &)> on_unmodelled;
  // I2S3 started sending, or a pin of the codec changed its configuration.
  void audio_changed();

  // Fault settings; they survive power-on.
  bool absent = false;                 // nothing answers at the address
  std::map<uint8_t, uint8_t> misread;  // register -> the byte its reads return
  bool held_in_reset = false;          // in reset whatever its reset line does

  uint8_t address() const override { return kAddress; }
  bool on_address(bool read) override;
  bool on_write(uint8_t byte) override;
  uint8_t on_read() override;
  void on_stop() override { expect_map_ = false; }
  void power_on() override;

  bool in_reset() const { return held_in_reset || !port_d_.driven_high(kResetPin); }
  // The master clock reaches the chip.
  bool clocked() const;
  // Registers holding a value other than their reset value whose effect this
  // model does not follow, with that value.
  std::map<uint8_t, uint8_t> unmodelled_settings() const;
  // The register file as it stands (reset values while in reset).
  uint8_t reg(uint8_t n) const;
  // Power Control 1 holds the power-up byte.
  bool powered() const { return reg(POWER_CTL1) == kPoweredUp; }
  // Power Control 2 sets both headphone channels always on.
  bool headphones_on() const;
  uint8_t master_volume_a() const { return reg(MASTER_A_VOL); }
  uint8_t master_volume_b() const { return reg(MASTER_B_VOL); }

  // The headphone output for every frame that `i2s` sent and recorded,
  // channel A (the left slot) and B (the right) in turn, with the settings in
  // force at the frame's start: silent while in reset or without the master
  // clock, powered down (Power Control 1 not 0x9E), with the channel's
  // headphone output not always on (Power Control 2) or its PCM input muted;
  // otherwise scaled by the master and PCM volumes and saturated to 16 bits.
  std::vector<int16_t> headphones(const SpiI2s &i2s) const;
  // The same output frame by frame as the frames come, in the order they
  // started. The settings for a frame are known once the board's time has
  // passed its start: shape it no earlier.
  class Output {
   public:
    explicit Output(const Cs43l22 &codec) : codec_(codec) {}
    struct Sample {
      int16_t a, b;
    };
    Sample shape(Time start, uint16_t left, uint16_t right);

   private:
    const Cs43l22 &codec_;
    size_t setting_ = 0;
    bool started_ = false;
    double gain_a_ = 0, gain_b_ = 0;
  };
  // Gain in dB of the volume registers (half-dB steps): master 0x00..0x18 is
  // 0..+12, 0x19..0x34 -102 and 0x35..0xFF -101.5..-0.5; PCM (bit 7 mutes)
  // 0x00..0x18 is 0..+12 and 0x19..0x7F -51.5..-0.5.
  static double master_volume_db(uint8_t byte);
  static double pcm_volume_db(uint8_t byte);

 private:
  // What shapes the headphone signal, from `time` on.
  struct Setting {
    Time time;
    bool reset;  // silent: in reset or without the master clock
    uint8_t power1, power2, pcm_a, pcm_b, master_a, master_b;
  };
  // `silent`: in reset or without the master clock.
  void note_setting(Time at, bool silent) const;
  void check_interface() const;

  // Applies a low phase of the reset line since the last look.
  void sync() const;
  bool answers() const { return !absent && !in_reset(); }

  const Gpio &port_d_;
  const Gpio *port_c_ = nullptr;
  const SpiI2s *i2s_ = nullptr;
  const Time *now_;
  mutable uint8_t regs_[kRegisters] = {};
  mutable std::vector<Setting> settings_;
  mutable size_t seen_pin_changes_ = 0;
  mutable std::string reported_;  // the last mismatch reported
  uint8_t map_ = 0;
  bool increment_ = false;
  bool expect_map_ = false;
};

}  // namespace vboard

// The codec driver's public calls as the firmware makes them: each recorded on
// entry with its arguments and the context it comes from, for example
// "EVAL_AUDIO_Play(sound+44, 902792) in IRQ 47". Calls that the image does
// not link cannot happen and are not watched.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hex.h"
#include "vboard/board.h"

namespace larkspur_test {

class DriverCalls {
 public:
  // Names a sample address in the recorded calls.
  using Label = std::function<std::string(uint32_t)>;

  static std::string hex(uint32_t v) { return larkspur_test::hex(v, 8); }

  explicit DriverCalls(vboard::Board &board, Label label = hex) : board_(board), label_(std::move(label)) {
    using vboard::Reg;
    auto u = [](uint32_t v) { return std::to_string(v); };
    watch("ZQ_AUDIO_SetI2SClock", [](vboard::Board &) { return std::string(); });
    watch("EVAL_AUDIO_Init", [u](vboard::Board &b) {
      return u(b.reg(Reg::R0) & 0xFFFF) + ", " + u(b.reg(Reg::R1) & 0xFF) + ", " + u(b.reg(Reg::R2));
    });
    watch("ZQ_AUDIO_InitNew", [u](vboard::Board &b) {
      return u(b.reg(Reg::R0) & 0xFFFF) + ", " + u(b.reg(Reg::R1) & 0xFF) + ", " + u(b.reg(Reg::R2));
    });
    watch("EVAL_AUDIO_Play", [this, u](vboard::Board &b) { return label_(b.reg(Reg::R0)) + ", " + u(b.reg(Reg::R1)); });
    watch("EVAL_AUDIO_PauseResume", [u](vboard::Board &b) { return u(b.reg(Reg::R0)); });
    watch("EVAL_AUDIO_Stop", [u](vboard::Board &b) { return u(b.reg(Reg::R0)); });
    watch("EVAL_AUDIO_VolumeCtl", [u](vboard::Board &b) { return u(b.reg(Reg::R0) & 0xFF); });
  }

  size_t mark() const { return calls_.size(); }
  std::vector<std::string> since(size_t mark) const {
    return std::vector<std::string>(calls_.begin() + static_cast<ptrdiff_t>(mark), calls_.end());
  }
  const std::vector<std::string> &all() const { return calls_; }

 private:
  void watch(const std::string &fn, std::function<std::string(vboard::Board &)> args) {
    if (!board_.image().find(fn)) return;
    board_.watch(fn, [this, fn, args](vboard::Board &b) {
      // ZQ_AUDIO_InitNew ends in EVAL_AUDIO_Init: that one is part of the
      // restart, not a call of its own.
      const bool inner_init = restarting_ && fn == "EVAL_AUDIO_Init";
      restarting_ = fn == "ZQ_AUDIO_InitNew";
      if (inner_init) return;
      std::string call = fn + "(" + args(b) + ")";
      const uint32_t exception = b.reg(vboard::Reg::XPSR) & 0x1FF;
      if (exception >= 16) call += " in IRQ " + std::to_string(exception - 16);
      calls_.push_back(call);
    });
  }

  vboard::Board &board_;
  Label label_;
  std::vector<std::string> calls_;
  bool restarting_ = false;
};

}  // namespace larkspur_test

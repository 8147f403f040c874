// Audio the board produces, written to a WAV file as the frames leave I2S3,
// so that a run keeps none of it in memory.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "vboard/board.h"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace vboard {

// Stereo 16-bit PCM at the frame rate of the first frame, rounded to whole
// hertz, holding every frame from construction on. A file that could pass
// 4 GiB before `until` (the latest the run can end) is begun as RF64, which
// libsndfile turns into a WAV with an extensible format chunk should it stay
// below; every other file is a plain PCM WAV.
//
// Frames arrive inside the emulator's callbacks, where nothing may throw: the
// first error is kept, the frames after it are dropped, and finish() reports it.
class WavOut : private SpiI2s::FrameSink {
 public:
  enum class Signal {
    kI2s,         // the frames exactly as sent
    kHeadphones,  // what the codec puts out on its headphones for them
  };

  // Writes to `fd`, which stays open; `name` names the file in errors.
  WavOut(Board &board, Signal signal, int fd, std::string name, Time until);
  ~WavOut();
  WavOut(const WavOut &) = delete;
  WavOut &operator=(const WavOut &) = delete;

  // Writes what is left and completes the file. False when no frame came
  // (nothing was written); throws "cannot write NAME: why" when the file is
  // not whole: a failed write, or frames at a second rate, which one WAV
  // file cannot hold.
  bool finish();

 private:
  void frame(const SpiI2s::Frame &f) override;
  void shape_until(Time t);
  void put(int16_t left, int16_t right);
  void flush();
  void fail(const std::string &why);

  Board &board_;
  const Signal signal_;
  const int fd_;
  const std::string name_;
  const Time until_;
  Cs43l22::Output output_;
  std::deque<SpiI2s::Frame> unshaped_;  // headphone frames whose settings may still change
  std::vector<int16_t> buffer_;
  sf_private_tag *file_ = nullptr;
  double rate_hz_ = 0;
  std::string error_;
};

}  // namespace vboard

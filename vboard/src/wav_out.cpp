#include "vboard/wav_out.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vboard {

namespace {

constexpr size_t kBufferFrames = 4096;
// What a RIFF file's 32-bit sizes can count, less room for the header.
constexpr double kPlainWavBytes = 0xFFFF'FFFFu - 4096.0;

// libsndfile's message without its decoration: "System error : No space left on device." -> "No space left on device"
std::string reason(const char *message) {
  std::string s = message;
  const std::string prefix = "System error : ";
  if (s.rfind(prefix, 0) == 0) s.erase(0, prefix.size());
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string hertz(double hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f Hz", hz);
  return buf;
}

}  // namespace

WavOut::WavOut(Board &board, Signal signal, int fd, std::string name, Time until)
    : board_(board), signal_(signal), fd_(fd), name_(std::move(name)), until_(until), output_(board.codec()) {
  buffer_.reserve(2 * kBufferFrames);
  board_.spi3().add_frame_sink(this);
}

WavOut::~WavOut() {
  board_.spi3().remove_frame_sink(this);
  if (file_) sf_close(file_);
}

void WavOut::fail(const std::string &why) {
  if (error_.empty()) error_ = why;
}

void WavOut::frame(const SpiI2s::Frame &f) {
  if (!error_.empty()) return;
  const double rate = board_.spi3().frame_rate_hz();
  if (!file_) {
    rate_hz_ = rate;
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = 2;
    // The frames that can still come, with some to spare.
    const double most = to_seconds(until_ - board_.now()) * rate + 2;
    const bool may_pass_4gib = 4 * most > kPlainWavBytes;
    info.format = (may_pass_4gib ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (!file_) return fail(reason(sf_strerror(nullptr)));
    if (may_pass_4gib) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  } else if (rate != rate_hz_) {
    return fail("the I2S3 frame rate changed from " + hertz(rate_hz_) + " to " + hertz(rate) +
                "; one WAV file holds one rate");
  }
  if (signal_ == Signal::kI2s) return put(static_cast<int16_t>(f.left), static_cast<int16_t>(f.right));
  unshaped_.push_back(f);
  shape_until(board_.now());
}

// Every frame that started before `t`: no setting can come for it any more.
void WavOut::shape_until(Time t) {
  while (!unshaped_.empty() && unshaped_.front().start < t) {
    const SpiI2s::Frame &f = unshaped_.front();
    const Cs43l22::Output::Sample s = output_.shape(f.start, f.left, f.right);
    unshaped_.pop_front();
    put(s.a, s.b);
  }
}

void WavOut::put(int16_t left, int16_t right) {
  buffer_.push_back(left);
  buffer_.push_back(right);
  if (buffer_.size() == 2 * kBufferFrames) flush();
}

void WavOut::flush() {
  const auto n = static_cast<sf_count_t>(buffer_.size() / 2);
  if (n && error_.empty() && sf_writef_short(file_, buffer_.data(), n) != n) fail(reason(sf_strerror(file_)));
  buffer_.clear();
}

bool WavOut::finish() {
  board_.spi3().remove_frame_sink(this);
  shape_until(kNever);
  flush();
  const bool opened = file_ != nullptr;
  if (file_) {
    // sf_close does not say whether its last header update reached the file.
    if (error_.empty()) {
      sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
      if (sf_error(file_)) fail(reason(sf_strerror(file_)));
    }
    sf_close(file_);
    file_ = nullptr;
  }
  if (!error_.empty()) throw std::runtime_error("cannot write " + name_ + ": " + error_);
  return opened;
}

}  // namespace vboard

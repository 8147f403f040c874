#include "vboard/wav_out.h"

#include <sndfile.h>

#include <cmath>
#include <stdexcept>

namespace vboard {

void write_wav(const std::string &path, const std::vector<uint16_t> &samples, int channels, int rate_hz) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
  const sf_count_t written = sf_writef_short(f, reinterpret_cast<const short *>(samples.data()), frames);
  sf_close(f);
  if (written != frames) throw std::runtime_error("short write to " + path);
}

namespace {
void check_recorded(const SpiI2s &i2s, const std::string &path) {
  if (i2s.frames() == 0) throw std::runtime_error("I2S3 sent no frames; " + path + " not written");
  if (!i2s.record) throw std::runtime_error("I2S3 frames were not recorded; " + path + " not written");
}
}  // namespace

void write_i2s_wav(Board &board, const std::string &path) {
  const SpiI2s &i2s = board.spi3();
  check_recorded(i2s, path);
  const std::vector<uint16_t> frames(i2s.slots().begin(), i2s.slots().begin() + 2 * static_cast<ptrdiff_t>(i2s.frames()));
  write_wav(path, frames, 2, static_cast<int>(std::lround(i2s.frame_rate_hz())));
}

void write_headphones_wav(Board &board, const std::string &path) {
  const SpiI2s &i2s = board.spi3();
  check_recorded(i2s, path);
  const std::vector<int16_t> signal = board.codec().headphones(i2s);
  const std::vector<uint16_t> samples(signal.begin(), signal.end());
  write_wav(path, samples, 2, static_cast<int>(std::lround(i2s.frame_rate_hz())));
}

}  // namespace vboard

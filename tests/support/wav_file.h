// A WAV file that the board's audio outputs wrote, read back whole.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace larkspur_test {

struct WavFile {
  bool opened = false;
  int rate = 0, channels = 0, format = 0;
  std::vector<int16_t> samples;  // interleaved
};

inline WavFile read_wav(const std::string &path) {
  WavFile wav;
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return wav;
  wav.opened = true;
  wav.rate = info.samplerate;
  wav.channels = info.channels;
  wav.format = info.format;
  wav.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_readf_short(f, wav.samples.data(), info.frames);
  sf_close(f);
  return wav;
}

}  // namespace larkspur_test

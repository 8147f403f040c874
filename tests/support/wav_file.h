// A WAV file that the board's audio outputs wrote, read back whole.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vboard/wav_out.h"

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

// One of the board's audio outputs streamed into a temporary file from now on.
class WavCapture {
 public:
  WavCapture(vboard::Board &board, vboard::WavOut::Signal signal, vboard::Time until)
      : path_(make_path()), fd_(::mkstemp(path_.data())), out_(board, signal, fd_, path_, until) {}
  ~WavCapture() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // Completes the file (WavOut::finish) and reads it back.
  WavFile finish() {
    out_.finish();
    return read_wav(path_);
  }

 private:
  static std::string make_path() { return (std::filesystem::temp_directory_path() / "larkspur_wav_XXXXXX").string(); }
  std::string path_;
  int fd_;
  vboard::WavOut out_;
};

}  // namespace larkspur_test

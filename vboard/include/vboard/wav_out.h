// Audio the board produced, written as WAV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vboard/board.h"

namespace vboard {

// 16-bit PCM with `channels` interleaved samples a frame. Throws on failure.
void write_wav(const std::string &path, const std::vector<uint16_t> &samples, int channels, int rate_hz);

// The I2S3 frames exactly as sent, stereo, at the real frame rate rounded to
// whole hertz. Throws when no frame was sent or the recording was off.
void write_i2s_wav(Board &board, const std::string &path);

// What the codec puts out on the headphones for those frames, stereo at the
// same rate. Throws as write_i2s_wav does.
void write_headphones_wav(Board &board, const std::string &path);

}  // namespace vboard

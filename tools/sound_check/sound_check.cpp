// The build's check of the sound that an image embeds: the player's own
// header check, compiled for the host, run on the file before it goes into
// flash. A sound that the player would refuse fails the build with the reason
// in words; a sound that plays but not as it should (data that are not whole
// frames, a rate that the I2S divider meets only roughly) gets a warning.
//   larkspur-sound-check PATH_FILE
// PATH_FILE holds the sound file's path, whatever characters it contains.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codec_port.h"
#include "i2s_clock.h"
#include "periph/rcc.h"
#include "wave_deck.h"

// The player shares its module with the check and calls into the codec
// driver; the check reaches none of these.
extern "C" {
void ZQ_AUDIO_SetI2SClock(void) { std::abort(); }
uint32_t EVAL_AUDIO_Init(uint16_t, uint8_t, uint32_t) { std::abort(); }
uint32_t ZQ_AUDIO_InitNew(uint16_t, uint8_t, uint32_t) { std::abort(); }
uint32_t EVAL_AUDIO_Play(uint16_t *, uint32_t) { std::abort(); }
uint32_t EVAL_AUDIO_PauseResume(uint32_t) { std::abort(); }
uint32_t EVAL_AUDIO_Stop(uint32_t) { std::abort(); }
uint32_t EVAL_AUDIO_VolumeCtl(uint8_t) { std::abort(); }
}

namespace {

// The line of the README that turns any sound into one that the player takes.
constexpr const char *kSoxLine = "sox INPUT -r 32000 -c 1 -b 16 -e signed-integer sound.wav trim 0 15";

// The codec driver's I2S clock (the clock tree's 1 MHz PLL input, times 258
// over 3) and the master clock's 256 I2S clocks per unit of the prescaler.
constexpr uint32_t kI2sClockHz = platform::i2s_pll_hz(0x0740'5408, 0x3000'4080, HSE_VALUE, HSI_VALUE);
static_assert(kI2sClockHz == 86'000'000, "the codec driver's I2S clock");
constexpr uint32_t kClocksPerD = 256;
// Deviation of the played rate beyond which the build warns.
constexpr double kRateTolerance = 0.01;

class Bytes {
 public:
  explicit Bytes(std::vector<uint8_t> b) : b_(std::move(b)) {}
  size_t size() const { return b_.size(); }
  std::optional<uint32_t> le(size_t pos, size_t width) const {
    if (pos + width > b_.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(b_[pos + i]) << (8 * i);
    return v;
  }
  // The four characters at `pos`, as far as the file reaches, unprintable ones as '?'.
  std::string id(size_t pos) const {
    std::string s;
    for (size_t i = pos; i < pos + 4 && i < b_.size(); ++i) s += (b_[i] >= 0x20 && b_[i] < 0x7F) ? char(b_[i]) : '?';
    return s;
  }
  const uint8_t *data() const { return b_.data(); }

 private:
  std::vector<uint8_t> b_;
};

std::string num(uint32_t v) { return std::to_string(v); }

// What the format chunk at byte 20 holds that the player does not take; the
// extensible format's sub-format stands for its format tag.
std::string format_words(const Bytes &f) {
  const uint32_t fmt_len = f.le(16, 4).value_or(0);
  uint32_t tag = f.le(20, 2).value_or(0);
  if (tag == 0xFFFE && fmt_len >= 40) tag = f.le(44, 2).value_or(tag);
  const auto channels = f.le(22, 2), rate = f.le(24, 4), align = f.le(32, 2), bits = f.le(34, 2);
  if (tag == 3) return "floating-point samples; the player takes 16-bit PCM";
  if (tag != 1) return "format tag " + num(tag) + " (not PCM); the player takes 16-bit PCM";
  if (bits && *bits != 16) return num(*bits) + " bits per sample; the player takes 16-bit PCM";
  if (channels && (*channels == 0 || *channels > 2))
    return num(*channels) + " channels; the player takes mono or stereo";
  if (rate && (*rate < 8000 || *rate > 48000))
    return num(*rate) + " samples per second; the player takes 8000 to 48000";
  if (fmt_len != 16 && fmt_len != 18)
    return "a format chunk of " + num(fmt_len) + " bytes; the player takes one of 16 or 18 bytes";
  if (align && *align != 1 && *align != 2 && *align != 4)
    return "block alignment " + num(*align) + "; the player takes 1, 2 or 4";
  return "a format chunk that the player does not take";
}

// The header check's result in words.
std::string refusal_words(WAV_ERR_t result, const Bytes &f) {
  const uint32_t data_at = f.le(16, 4).value_or(16) == 18 ? 50 : 36;
  switch (result) {
    case WAV_SIZE_ERR:
      if (f.size() < data_at + 8 || f.size() < 50)
        return "the file is " + num(static_cast<uint32_t>(f.size())) + " bytes long, too short for its header";
      return "its data chunk claims " + num(f.le(data_at + 4, 4).value_or(0)) + " bytes, but only " +
             num(static_cast<uint32_t>(f.size() - data_at - 8)) + " follow its header";
    case WAV_ID_ERR: return "it begins with \"" + f.id(0) + "\"; the player takes a RIFF/WAVE file";
    case WAV_ID2_ERR: return "a RIFF file of the form \"" + f.id(8) + "\"; the player takes a RIFF/WAVE file";
    case WAV_ID3_ERR: return "a \"" + f.id(12) + "\" chunk stands at byte 12; the player takes the format chunk there";
    case WAV_FMT_LEN_ERR:
    case WAV_TYP_ERR:
    case WAV_CH_ERR:
    case WAV_FRQ_ERR:
    case WAVE_FRAME_ERR:
    case WAVE_BPS_ERR: return format_words(f);
    case WAVE_ID4_ERR:
      return "a \"" + f.id(data_at) + "\" chunk stands at byte " + num(data_at) +
             "; the player takes the data chunk there, right behind the format chunk";
    default: return "header check result " + num(result);
  }
}

// The rate at which the samples of one channel play: I2S3 runs at the file's
// rate in stereo, at half of it in mono (two samples make a frame).
double played_rate(uint32_t channels, uint32_t rate) {
  const uint32_t frames = channels == 2 ? rate : rate >> 1;
  const uint32_t d = platform::i2s_prescaler(kI2sClockHz, kClocksPerD, frames);
  const double frame_rate = static_cast<double>(kI2sClockHz) / (kClocksPerD * d);
  return channels == 2 ? frame_rate : 2 * frame_rate;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: larkspur-sound-check PATH_FILE\n");
    return 2;
  }
  std::ifstream path_in(argv[1], std::ios::binary);
  const std::string path((std::istreambuf_iterator<char>(path_in)), std::istreambuf_iterator<char>());
  std::ifstream in(path, std::ios::binary);
  if (!path_in || !in) {
    std::fprintf(stderr, "%s: cannot read the sound file\n", path.c_str());
    return 1;
  }
  const Bytes file(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  if (file.size() > UINT32_MAX) {
    std::fprintf(stderr, "%s: %zu bytes, more than the player can name\n", path.c_str(), file.size());
    return 1;
  }

  const ZQ_WAV wav = {file.data(), static_cast<uint32_t>(file.size())};
  const WAV_ERR_t result = P_CS43L22_CheckWAV(&wav);
  if (result != WAV_OK) {
    std::fprintf(stderr,
                 "%s: the player refuses this sound: %s.\n"
                 "This turns it into one that it plays (INPUT being the file):\n  %s\n",
                 path.c_str(), refusal_words(result, file).c_str(), kSoxLine);
    return 1;
  }

  // The stream moves whole 16-bit samples and a frame holds one per channel.
  const uint32_t frame_bytes = 2u * my_wav.channels;
  if (my_wav.data_len % frame_bytes != 0) {
    const bool swaps = my_wav.channels == 2 && (my_wav.data_len / 2) % 2 == 1;
    std::printf("%s: warning: its data are %u bytes, not whole frames of %u bytes: %s\n", path.c_str(), my_wav.data_len,
                frame_bytes, swaps ? "left and right swap on every other pass" : "the last byte is not played");
  }
  const double played = played_rate(my_wav.channels, my_wav.samplerate);
  const double deviation = played / my_wav.samplerate - 1;
  if (deviation > kRateTolerance || deviation < -kRateTolerance) {
    std::printf(
        "%s: warning: %u samples per second play at %.0f, %.1f %% %s: the I2S clock divider meets this "
        "rate no closer\n",
        path.c_str(), my_wav.samplerate, played, 100 * (deviation < 0 ? -deviation : deviation),
        deviation < 0 ? "slow" : "fast");
  }
  return 0;
}

// Writes the firmware's embedded sound: a short waltz on a music box, mono,
// 16-bit PCM at 32,000 samples per second, 451,396 samples behind a plain
// 44-byte header. Integer arithmetic only, so the file comes out the same
// byte for byte on every machine.
//
//   larkspur-music-box OUT.wav
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int64_t kRate = 32'000;
constexpr int64_t kSamples = 451'396;
constexpr int64_t kOne = int64_t{1} << 30;  // 1.0 in Q30

// The score's grid: an eighth note (half a beat), about 107 beats a minute.
constexpr int64_t kStep = 8'960;
constexpr int64_t kAttack = 48;       // samples of the strike's rise: no click
constexpr int64_t kFadeOut = 16'000;  // the last half second fades to silence
constexpr int64_t kPeak = 26'000;     // the loudest sample, about -2 dBFS

// sin(2·pi·phase / 2^32) in Q30, from the Taylor series up to x^11 on the
// quarter wave (error below 1e-7).
int64_t sine(uint32_t phase) {
  constexpr int64_t kHalfPi = 1'686'629'713;  // pi/2 in Q30
  const uint32_t quadrant = phase >> 30;
  int64_t x = phase & (kOne - 1);
  if (quadrant & 1) x = kOne - x;
  const int64_t theta = x * kHalfPi >> 30;
  const int64_t theta2 = theta * theta >> 30;
  int64_t t = kOne;
  for (int64_t k : {110, 72, 42, 20, 6}) t = kOne - (theta2 * t >> 30) / k;
  const int64_t s = theta * t >> 30;
  return quadrant & 2 ? -s : s;
}

// Equal-tempered frequencies of the octave from middle C (MIDI 60), in mHz.
constexpr int64_t kOctave4[12] = {261'626, 277'183, 293'665, 311'127, 329'628, 349'228,
                                  369'994, 391'995, 415'305, 440'000, 466'164, 493'883};

int64_t frequency_mhz(int note) {
  const int64_t f = kOctave4[note % 12];
  const int shift = note / 12 - 5;
  return shift >= 0 ? f << shift : f >> -shift;
}

// A struck tine: the fundamental, two weaker harmonics and the short bright
// ping of the tine's first bending mode. Ratio, amplitude and decay time are
// in thousandths (the decay of the fundamental's).
struct Partial {
  int64_t ratio, amplitude, decay;
};
constexpr Partial kTine[] = {{1'000, 1'000, 1'000}, {2'000, 300, 450}, {3'000, 120, 250}, {6'270, 180, 60}};

struct Note {
  int step;      // start on the score's grid
  int note;      // MIDI note number
  int velocity;  // thousandths
};

// Melody in the upper voice, bass and chord tones below: eight bars of 3/4
// in C major, the last one a chord that rings out.
constexpr Note kScore[] = {
    // C
    {0, 76, 1000},
    {2, 79, 1000},
    {4, 84, 1000},
    {0, 60, 700},
    {2, 67, 450},
    {4, 64, 450},
    // G
    {6, 83, 1000},
    {9, 81, 900},
    {10, 79, 1000},
    {6, 55, 700},
    {8, 62, 450},
    {10, 71, 450},
    // Am
    {12, 81, 1000},
    {14, 84, 1000},
    {16, 88, 1000},
    {12, 57, 700},
    {14, 64, 450},
    {16, 72, 450},
    // F, G
    {18, 86, 1000},
    {22, 84, 900},
    {23, 83, 900},
    {18, 53, 700},
    {20, 60, 450},
    {22, 55, 600},
    // C
    {24, 84, 1000},
    {26, 79, 1000},
    {28, 76, 1000},
    {24, 60, 700},
    {26, 67, 450},
    {28, 64, 450},
    // F
    {30, 77, 1000},
    {32, 81, 1000},
    {34, 84, 1000},
    {30, 53, 700},
    {32, 60, 450},
    {34, 69, 450},
    // G7
    {36, 83, 1000},
    {38, 86, 900},
    {39, 84, 900},
    {40, 83, 1000},
    {36, 55, 700},
    {38, 65, 450},
    {40, 62, 450},
    // C, held
    {42, 84, 1000},
    {42, 76, 700},
    {42, 67, 600},
    {42, 60, 700},
    {42, 48, 800},
};

// Adds one note into the mix: every partial a sine under an exponential decay.
void strike(const Note &n, std::vector<int64_t> &mix) {
  const int64_t f = frequency_mhz(n.note);
  // Low tines ring longer than high ones.
  const int64_t decay_ms = 600 + 400'000'000 / f;
  const int64_t start = n.step * kStep;
  for (const Partial &p : kTine) {
    const int64_t increment = ((f * p.ratio / 1'000) << 32) / (kRate * 1'000);
    const int64_t amplitude = int64_t{5'000} * n.velocity / 1'000 * p.amplitude / 1'000;
    const int64_t decay_samples = decay_ms * p.decay / 1'000 * kRate / 1'000;
    const int64_t factor = kOne - kOne / decay_samples;  // exp(-1/decay_samples), to first order
    uint32_t phase = 0;
    int64_t envelope = kOne;
    for (int64_t i = start; i < kSamples && envelope > (kOne >> 14); ++i) {
      int64_t level = envelope;
      if (i - start < kAttack) level = level * (i - start) / kAttack;
      mix[static_cast<size_t>(i)] += (sine(phase) * level >> 30) * amplitude >> 30;
      phase += static_cast<uint32_t>(increment);
      envelope = envelope * factor >> 30;
    }
  }
}

std::vector<int16_t> synthesise() {
  std::vector<int64_t> mix(kSamples, 0);
  for (const Note &n : kScore) strike(n, mix);
  for (int64_t i = kSamples - kFadeOut; i < kSamples; ++i)
    mix[static_cast<size_t>(i)] = mix[static_cast<size_t>(i)] * (kSamples - 1 - i) / (kFadeOut - 1);

  int64_t peak = 1;
  for (int64_t v : mix) peak = std::max(peak, v < 0 ? -v : v);
  std::vector<int16_t> out;
  out.reserve(mix.size());
  for (int64_t v : mix) {
    const int64_t scaled = v * kPeak;
    out.push_back(static_cast<int16_t>((scaled + (scaled < 0 ? -peak : peak) / 2) / peak));
  }
  return out;
}

void put_le(std::vector<uint8_t> &b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_id(std::vector<uint8_t> &b, const char *id) { b.insert(b.end(), id, id + 4); }

// The file as it must come out: the plain 44-byte header, then the samples.
std::vector<uint8_t> expected_file(const std::vector<int16_t> &samples) {
  const uint32_t data_len = static_cast<uint32_t>(2 * samples.size());
  std::vector<uint8_t> b;
  put_id(b, "RIFF");
  put_le(b, 36 + data_len, 4);
  put_id(b, "WAVE");
  put_id(b, "fmt ");
  put_le(b, 16, 4);
  put_le(b, 1, 2);  // PCM
  put_le(b, 1, 2);  // mono
  put_le(b, kRate, 4);
  put_le(b, 2 * kRate, 4);
  put_le(b, 2, 2);
  put_le(b, 16, 2);
  put_id(b, "data");
  put_le(b, data_len, 4);
  for (int16_t s : samples) put_le(b, static_cast<uint16_t>(s), 2);
  return b;
}

bool write_wav(const char *path, const std::vector<int16_t> &samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *f = sf_open(path, SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const sf_count_t n = static_cast<sf_count_t>(samples.size());
  const bool ok = sf_writef_short(f, samples.data(), n) == n;
  if (!ok) std::fprintf(stderr, "%s: %s\n", path, sf_strerror(f));
  return sf_close(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.wav\n", argv[0]);
    return 2;
  }
  const std::vector<int16_t> samples = synthesise();
  if (!write_wav(argv[1], samples)) return 1;

  // The firmware takes the header at fixed positions: no chunk may have been added.
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::vector<uint8_t> expected = expected_file(samples);
  if (written != expected) {
    const auto diff = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    std::fprintf(stderr, "%s: not the expected file (%zu bytes, expected %zu; first difference at byte %zu)\n", argv[1],
                 written.size(), expected.size(), static_cast<size_t>(diff.first - written.begin()));
    return 1;
  }
  return 0;
}

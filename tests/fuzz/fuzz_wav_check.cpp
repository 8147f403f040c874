// Fuzz target for the WAV header check, built for the host with libFuzzer and
// the address and undefined-behaviour sanitizers. Each input is the image,
// copied into a heap block of exactly its size so that any read past its end
// is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec_port.h"
#include "wave_deck.h"

// The player shares the module with the check and calls into the codec
// driver; the check reaches none of these.
extern "C" {
void ZQ_AUDIO_SetI2SClock(void) { abort(); }
uint32_t EVAL_AUDIO_Init(uint16_t, uint8_t, uint32_t) { abort(); }
uint32_t ZQ_AUDIO_InitNew(uint16_t, uint8_t, uint32_t) { abort(); }
uint32_t EVAL_AUDIO_Play(uint16_t *, uint32_t) { abort(); }
uint32_t EVAL_AUDIO_PauseResume(uint32_t) { abort(); }
uint32_t EVAL_AUDIO_Stop(uint32_t) { abort(); }
uint32_t EVAL_AUDIO_VolumeCtl(uint8_t) { abort(); }
}

namespace {

void require(bool holds, const char *what) {
  if (holds) return;
  std::fprintf(stderr, "header check: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
  if (size) std::memcpy(image.get(), data, size);
  const ZQ_WAV wav = {image.get(), static_cast<uint32_t>(size)};

  const WAV_ERR_t result = P_CS43L22_CheckWAV(&wav);
  require(result <= WAVE_ID4_ERR && result != WAV_INIT_ERR, "a result that the check never yields");
  if (result != WAV_OK) return 0;
  require(my_wav.channels == 1 || my_wav.channels == 2, "accepted a channel count other than 1 or 2");
  require(my_wav.samplerate >= 8'000 && my_wav.samplerate <= 48'000, "accepted a rate out of range");
  require(my_wav.data_start <= size && my_wav.data_len <= size - my_wav.data_start,
          "accepted sample data reaching beyond the image");
  return 0;
}

// WAV player: the header check of an in-memory RIFF/WAVE image (the check
// does not walk the chunk list; every field stands at a fixed position), the
// player's states and the codec driver's callbacks.
#include "wave_deck.h"

#include "codec_port.h"

#include <stddef.h>

static_assert(sizeof(WAV_ERR_t) == 1, "WAV_ERR_t is one byte");
static_assert(sizeof(CS43L22_STATUS_t) == 1, "CS43L22_STATUS_t is one byte");
static_assert(offsetof(ZQ_WAV, size) == sizeof(void *), "ZQ_WAV is the table pointer, then the size");
static_assert(offsetof(WAV_t, typ) == 8 && offsetof(WAV_t, samplerate) == 12 && offsetof(WAV_t, framesize) == 20 &&
                  offsetof(WAV_t, data_len) == 24 && sizeof(WAV_t) == 32,
              "WAV_t holds its ten fields in order, without padding");

namespace {

// The smallest image the check takes up: a 44-byte header and 6 sample bytes.
constexpr uint32_t kMinSize = 50;
// Where the samples begin behind a 16-byte format chunk; an 18-byte one
// shifts the data chunk by 14 bytes.
constexpr uint32_t kHeaderLen = 44;
constexpr uint32_t kLongFormatShift = 14;
constexpr uint32_t kMinRate = 8000, kMaxRate = 48000;

// One byte of the image. The read is volatile so that the compiler cannot
// merge neighbouring byte reads into a wider load: the image may lie at any
// address, and no load may reach behind its last byte.
uint8_t P_CS43L22_ByteAt(const ZQ_WAV *wav, uint32_t pos) {
  return static_cast<const volatile uint8_t *>(wav->table)[pos];
}

// Compares the four bytes from `pos` on with `id`, byte by byte, and stops at
// the first that differs.
bool P_CS43L22_HasID(const ZQ_WAV *wav, uint32_t pos, const char (&id)[5]) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (P_CS43L22_ByteAt(wav, pos + i) != static_cast<uint8_t>(id[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" {

WAV_t my_wav;

uint32_t P_CS43L22_4Bytes(const ZQ_WAV *wav, uint32_t start) {
  uint32_t value = 0;
  value |= static_cast<uint32_t>(P_CS43L22_ByteAt(wav, start));
  value |= static_cast<uint32_t>(P_CS43L22_ByteAt(wav, start + 1)) << 8;
  value |= static_cast<uint32_t>(P_CS43L22_ByteAt(wav, start + 2)) << 16;
  value |= static_cast<uint32_t>(P_CS43L22_ByteAt(wav, start + 3)) << 24;
  return value;
}

uint16_t P_CS43L22_2Bytes(const ZQ_WAV *wav, uint32_t start) {
  uint16_t value = 0;
  value |= static_cast<uint16_t>(P_CS43L22_ByteAt(wav, start));
  value |= static_cast<uint16_t>(P_CS43L22_ByteAt(wav, start + 1) << 8);
  return value;
}

void P_CS43L22_initWAV(void) {
  my_wav.file_len = 0;
  my_wav.fmt_len = 0;
  my_wav.typ = 0;
  my_wav.channels = 0;
  my_wav.samplerate = 0;
  my_wav.byterate = 0;
  my_wav.framesize = 0;
  my_wav.bitpersample = 0;
  my_wav.data_len = 0;
  my_wav.data_start = 0;
}

WAV_ERR_t P_CS43L22_CheckWAV(const ZQ_WAV *wav) {
  P_CS43L22_initWAV();

  const uint32_t size = wav->size;
  if (size < kMinSize) return WAV_SIZE_ERR;

  if (!P_CS43L22_HasID(wav, 0, "RIFF")) return WAV_ID_ERR;
  my_wav.file_len = P_CS43L22_4Bytes(wav, 4);
  if (!P_CS43L22_HasID(wav, 8, "WAVE")) return WAV_ID2_ERR;
  if (!P_CS43L22_HasID(wav, 12, "fmt ")) return WAV_ID3_ERR;

  my_wav.fmt_len = P_CS43L22_4Bytes(wav, 16);
  uint32_t offset;
  if (my_wav.fmt_len == 16) {
    offset = 0;
  } else if (my_wav.fmt_len == 18) {
    offset = kLongFormatShift;
  } else {
    return WAV_FMT_LEN_ERR;
  }
  // The data chunk's id and length must lie inside the image too; behind a
  // 16-byte format chunk the minimum size already sees to that.
  if (size < kHeaderLen + offset) return WAV_SIZE_ERR;

  my_wav.typ = P_CS43L22_2Bytes(wav, 20);
  if (my_wav.typ != 1) return WAV_TYP_ERR;

  my_wav.channels = P_CS43L22_2Bytes(wav, 22);
  if (my_wav.channels == 0 || my_wav.channels > 2) return WAV_CH_ERR;

  my_wav.samplerate = P_CS43L22_4Bytes(wav, 24);
  if (my_wav.samplerate < kMinRate || my_wav.samplerate > kMaxRate) return WAV_FRQ_ERR;

  my_wav.byterate = P_CS43L22_4Bytes(wav, 28);

  my_wav.framesize = P_CS43L22_2Bytes(wav, 32);
  if (my_wav.framesize != 1 && my_wav.framesize != 2 && my_wav.framesize != 4) return WAVE_FRAME_ERR;

  my_wav.bitpersample = P_CS43L22_2Bytes(wav, 34);
  if (my_wav.bitpersample != 16) return WAVE_BPS_ERR;

  if (!P_CS43L22_HasID(wav, 36 + offset, "data")) return WAVE_ID4_ERR;
  my_wav.data_len = P_CS43L22_4Bytes(wav, 40 + offset);
  my_wav.data_start = kHeaderLen + offset;
  // The stream reads the samples in place, so they must end inside the image
  // (data_start <= size holds here, the difference cannot wrap).
  if (my_wav.data_len > size - my_wav.data_start) return WAV_SIZE_ERR;

  return WAV_OK;
}

}  // extern "C"

// ---- the player ------------------------------------------------------------

extern "C" {

CS43L22_STATUS_t cs43l22_status;
const uint8_t *wav_start;

}  // extern "C"

namespace {

uint8_t wav_loop;  // 1: the end of the data starts it again

constexpr uint16_t kOutputHeadphones = 2;
constexpr uint8_t kInitVolume = 70;
constexpr uint32_t kInitRate = 48000;

uint16_t *P_CS43L22_Samples() { return const_cast<uint16_t *>(reinterpret_cast<const uint16_t *>(wav_start)); }

// Both play calls: the state is written before the driver is called.
WAV_ERR_t P_CS43L22_Play(const ZQ_WAV *wav, uint8_t Volume, uint8_t loop) {
  if (cs43l22_status != CS43L22_INIT_OK && cs43l22_status != CS43L22_STOP) return WAV_INIT_ERR;
  const WAV_ERR_t check = P_CS43L22_CheckWAV(wav);
  if (check != WAV_OK) return check;
  cs43l22_status = CS43L22_PLAY;
  wav_loop = loop;
  wav_start = wav->table + my_wav.data_start;
  // Mono: two successive samples fill one stereo frame, at half the file's rate.
  const uint32_t rate = my_wav.channels == 2 ? my_wav.samplerate : my_wav.samplerate >> 1;
  if (ZQ_AUDIO_InitNew(kOutputHeadphones, Volume, rate) != 0) {
    // The driver did not come up again: nothing would play and no end would come.
    cs43l22_status = CS43L22_STOP;
    return WAV_INIT_ERR;
  }
  EVAL_AUDIO_Play(P_CS43L22_Samples(), my_wav.data_len);
  return WAV_OK;
}

}  // namespace

extern "C" {

ErrorStatus ZQ_CS43L22_Init(void) {
  if (cs43l22_status != CS43L22_NO_INIT) return ERROR;
  P_CS43L22_initWAV();
  ZQ_AUDIO_SetI2SClock();
  if (EVAL_AUDIO_Init(kOutputHeadphones, kInitVolume, kInitRate) != 0) return ERROR;
  cs43l22_status = CS43L22_INIT_OK;
  return SUCCESS;
}

WAV_ERR_t ZQ_CS43L22_PlayWAVSingle(const ZQ_WAV *wav, uint8_t Volume) { return P_CS43L22_Play(wav, Volume, 0); }

WAV_ERR_t ZQ_CS43L22_PlayWAVLoop(const ZQ_WAV *wav, uint8_t Volume) { return P_CS43L22_Play(wav, Volume, 1); }

void ZQ_CS43L22_PauseWAV(void) {
  if (cs43l22_status != CS43L22_PLAY) return;
  cs43l22_status = CS43L22_PAUSE;
  EVAL_AUDIO_PauseResume(0);
}

void ZQ_CS43L22_ResumeWAV(void) {
  if (cs43l22_status != CS43L22_PAUSE) return;
  cs43l22_status = CS43L22_PLAY;
  EVAL_AUDIO_PauseResume(1);
}

void ZQ_CS43L22_StopWAV(void) {
  if (cs43l22_status != CS43L22_PLAY && cs43l22_status != CS43L22_PAUSE) return;
  cs43l22_status = CS43L22_STOP;
  EVAL_AUDIO_Stop(1);
}

void ZQ_CS43L22_SetVolume(uint8_t Volume) { EVAL_AUDIO_VolumeCtl(Volume); }

void P_CS43L22_PlayAgain(void) { EVAL_AUDIO_Play(P_CS43L22_Samples(), my_wav.data_len); }

// End of the buffer, inside the DMA interrupt. A loop does not start again
// under a stopped state (a stop whose codec step failed leaves the stream running).
void EVAL_AUDIO_TransferComplete_CallBack(uint32_t pBuffer, uint32_t Size) {
  (void)pBuffer;
  (void)Size;
  if (wav_loop == 1) {
    if (cs43l22_status != CS43L22_STOP) P_CS43L22_PlayAgain();
  } else {
    ZQ_CS43L22_StopWAV();
  }
}

uint16_t EVAL_AUDIO_GetSampleCallBack(void) { return 0; }

void EVAL_AUDIO_HalfTransfer_CallBack(uint32_t pBuffer, uint32_t Size) {
  (void)pBuffer;
  (void)Size;
}

void EVAL_AUDIO_Error_CallBack(void *pData) { (void)pData; }

}  // extern "C"

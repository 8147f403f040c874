/* WAV player: plays a RIFF/WAVE image that lies in memory, after checking its
 * header against the one fixed layout that the player accepts. */
#ifndef LARKSPUR_WAVE_DECK_H
#define LARKSPUR_WAVE_DECK_H

#include <stdint.h>

#include "stm32f4xx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A WAV image in memory: `size` bytes from `table` on, nothing behind them
 * belonging to it. Owned by the caller; the player never writes it, and the
 * image must stay in place while it plays. */
typedef struct ZQ_WAV_t {
  const uint8_t *table;
  uint32_t size;
} ZQ_WAV;

/* The header fields of the image last checked. */
typedef struct {
  uint32_t file_len;     /* RIFF size, bytes 4-7 */
  uint32_t fmt_len;      /* format chunk length, bytes 16-19 */
  uint16_t typ;          /* format tag, bytes 20-21 */
  uint16_t channels;     /* bytes 22-23 */
  uint32_t samplerate;   /* samples per second, bytes 24-27 */
  uint32_t byterate;     /* bytes 28-31, as stored */
  uint16_t framesize;    /* block alignment, bytes 32-33 */
  uint16_t bitpersample; /* bytes 34-35 */
  uint32_t data_len;     /* sample data length in bytes */
  uint32_t data_start;   /* first sample byte, counted from `table` */
} WAV_t;

typedef enum __attribute__((packed)) {
  WAV_OK = 0,
  WAV_INIT_ERR = 1,    /* the player's state forbids playing; the check never yields it */
  WAV_SIZE_ERR = 2,    /* the image is too short for its header, or its data reach beyond it */
  WAV_ID_ERR = 3,      /* bytes 0-3 are not "RIFF" */
  WAV_ID2_ERR = 4,     /* bytes 8-11 are not "WAVE" */
  WAV_ID3_ERR = 5,     /* bytes 12-15 are not "fmt " */
  WAV_FMT_LEN_ERR = 6, /* format chunk length neither 16 nor 18 */
  WAV_TYP_ERR = 7,     /* format tag not 1 (PCM) */
  WAV_CH_ERR = 8,      /* channel count not 1 or 2 */
  WAV_FRQ_ERR = 9,     /* sample rate outside 8,000..48,000 */
  WAVE_FRAME_ERR = 10, /* block alignment not 1, 2 or 4 */
  WAVE_BPS_ERR = 11,   /* bits per sample not 16 */
  WAVE_ID4_ERR = 12    /* no "data" id at byte 36 (at byte 50 behind an 18-byte format chunk) */
} WAV_ERR_t;

/* The player's state. */
typedef enum __attribute__((packed)) {
  CS43L22_NO_INIT = 0, /* not initialised, or the last initialisation failed */
  CS43L22_INIT_OK = 1, /* the codec driver is up; nothing played yet */
  CS43L22_PLAY = 2,
  CS43L22_PAUSE = 3,
  CS43L22_STOP = 4 /* by a stop call, at the end of a single play, or after a failed play */
} CS43L22_STATUS_t;

extern CS43L22_STATUS_t cs43l22_status;
/* First sample byte of the image being played. */
extern const uint8_t *wav_start;

/* Brings the codec up (once; later calls return ERROR and change nothing). */
ErrorStatus ZQ_CS43L22_Init(void);
/* Play the image once or in an endless loop, at Volume 0..100. Only after a
 * successful init or a stop; WAV_INIT_ERR otherwise, and also when the codec
 * driver does not come up again (the state is then CS43L22_STOP). */
WAV_ERR_t ZQ_CS43L22_PlayWAVSingle(const ZQ_WAV *wav, uint8_t Volume);
WAV_ERR_t ZQ_CS43L22_PlayWAVLoop(const ZQ_WAV *wav, uint8_t Volume);
void ZQ_CS43L22_PauseWAV(void);
void ZQ_CS43L22_ResumeWAV(void);
void ZQ_CS43L22_StopWAV(void);
void ZQ_CS43L22_SetVolume(uint8_t Volume);

/* Callbacks of the codec driver. */
void EVAL_AUDIO_TransferComplete_CallBack(uint32_t pBuffer, uint32_t Size);
uint16_t EVAL_AUDIO_GetSampleCallBack(void);
void EVAL_AUDIO_HalfTransfer_CallBack(uint32_t pBuffer, uint32_t Size);
void EVAL_AUDIO_Error_CallBack(void *pData);

/* Header record of the last check; 0 at start-up. */
extern WAV_t my_wav;

/* The embedded sound. */
extern ZQ_WAV m32k16b_wav;

/* Internal to the module. */

/* Checks the image that `wav` names and fills `my_wav`: every field is stored
 * before it is tested, the first failing test decides and no later byte is
 * read, and no byte at or beyond `size` is ever read. After a failure `my_wav`
 * holds the fields read so far, 0 in the others. Behind an 18-byte format
 * chunk the header takes 58 bytes: a shorter image yields WAV_SIZE_ERR as soon
 * as the chunk's length is known (`file_len` and `fmt_len` stored). Sample
 * data reaching beyond the image yield WAV_SIZE_ERR with all ten fields
 * stored. */
WAV_ERR_t P_CS43L22_CheckWAV(const ZQ_WAV *wav);
/* The little-endian value of the image's bytes from `start` on (four, two),
 * read byte by byte: any alignment, any byte order. `start` is not checked
 * against `size`. */
uint32_t P_CS43L22_4Bytes(const ZQ_WAV *wav, uint32_t start);
uint16_t P_CS43L22_2Bytes(const ZQ_WAV *wav, uint32_t start);
/* Sets every field of `my_wav` to 0. */
void P_CS43L22_initWAV(void);
/* Starts the data of the playing image again (loop mode). */
void P_CS43L22_PlayAgain(void);

#ifdef __cplusplus
}
#endif

#endif

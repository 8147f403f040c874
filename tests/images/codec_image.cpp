// Test image for the codec driver: the driver with the user's two callbacks
// defined here. main sets the clock tree up and idles; the tests call the
// driver's public calls by name.
#include <stdint.h>

#include "codec_port.h"
#include "system_stm32f4xx.h"

// A buffer of samples in flash as long as the embedded sound's samples:
// sample i is (i * 40503 + 0x1234) mod 65536, so any 65,536 consecutive
// samples differ from one another.
__asm__(
    "  .section .rodata.codec_flash_buf, \"a\"\n"
    "  .global codec_flash_buf\n"
    "  .type codec_flash_buf, %object\n"
    "  .balign 4\n"
    "codec_flash_buf:\n"
    "  .set lk_i, 0\n"
    "  .rept 451396\n"
    "  .hword (lk_i * 40503 + 0x1234) & 0xFFFF\n"
    "  .set lk_i, lk_i + 1\n"
    "  .endr\n"
    "  .size codec_flash_buf, . - codec_flash_buf\n"
    "  .text\n");

extern "C" {

extern const uint16_t codec_flash_buf[451396];

// The end-of-buffer callback: how often it came, its last arguments, and how
// many more times it plays codec_replay_buffer again.
volatile uint32_t codec_buffers_done;
volatile uint32_t codec_done_buffer;
volatile uint32_t codec_done_size;
uint32_t codec_replays;
uint16_t *codec_replay_buffer;
uint32_t codec_replay_size;

// The sample callback: how often it came and the sample it returns.
volatile uint32_t codec_sample_calls;
uint16_t codec_sample;

void EVAL_AUDIO_TransferComplete_CallBack(uint32_t pBuffer, uint32_t Size) {
  ++codec_buffers_done;
  codec_done_buffer = pBuffer;
  codec_done_size = Size;
  if (codec_replays != 0) {
    --codec_replays;
    EVAL_AUDIO_Play(codec_replay_buffer, codec_replay_size);
  }
}

uint16_t EVAL_AUDIO_GetSampleCallBack(void) {
  ++codec_sample_calls;
  return codec_sample;
}

// Where the image waits once the clock tree is up; the tests start here.
__attribute__((noinline)) void codec_idle(void) {
  for (;;) {
  }
}

int main(void) {
  SystemInit();
  codec_idle();
}

}  // extern "C"

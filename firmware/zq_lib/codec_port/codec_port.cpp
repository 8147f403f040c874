// Codec driver: pins and I2S3 with its PLL clock, the CS43L22's register
// sequences over the I2C1 master, and the DMA1 stream 7 sample stream.
#include "codec_port.h"

#include "periph/gpio.h"
#include "periph/nvic.h"
#include "periph/rcc.h"
#include "periph/spi_i2s.h"
#include "stm32_zq_i2c1.h"

extern "C" {
uint32_t AudioTotalSize = 0xFFFF;
uint32_t AudioRemSize = 0xFFFF;
uint16_t *CurrentPos = nullptr;
DMA_InitTypeDef DMA_InitStructure;
volatile uint8_t OutputDev = 0;
}

namespace {

// ---- the I2S PLL, the codec's pins and I2S3 ----------------------------------

constexpr uint32_t kI2sSrcExternal = 0x0080'0000;  // RCC CFGR I2SSRC
constexpr uint32_t kPllI2sN258R3 = 0x3000'4080;    // 1 MHz * 258 / 3 = 86 MHz
constexpr uint32_t kPllI2sOn = 0x0400'0000;
constexpr uint32_t kPllI2sReady = 0x0800'0000;

constexpr uint16_t kResetPin = GPIO_Pin_4;  // PD4, active low
constexpr uint16_t kI2sPinsC = GPIO_Pin_10 | GPIO_Pin_12;
constexpr uint8_t kAfNone = 0;
constexpr uint16_t kI2sEnable = 0x0400;  // SPI3 I2SCFGR I2SE

void Codec_GPIO_Init() {
  GPIO_InitTypeDef GPIO_InitStructure;
  RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_GPIOD, ENABLE);
  GPIO_InitStructure.GPIO_Pin = kResetPin;
  GPIO_InitStructure.GPIO_Mode = GPIO_Mode_OUT;
  GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_InitStructure.GPIO_OType = GPIO_OType_PP;
  GPIO_InitStructure.GPIO_PuPd = GPIO_PuPd_NOPULL;
  GPIO_Init(GPIOD, &GPIO_InitStructure);

  RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_GPIOA | RCC_AHB1Periph_GPIOC, ENABLE);
  GPIO_InitStructure.GPIO_Pin = kI2sPinsC;  // SCK, SD
  GPIO_InitStructure.GPIO_Mode = GPIO_Mode_AF;
  GPIO_Init(GPIOC, &GPIO_InitStructure);
  GPIO_PinAFConfig(GPIOA, GPIO_PinSource4, GPIO_AF_SPI3);
  GPIO_PinAFConfig(GPIOC, GPIO_PinSource10, GPIO_AF_SPI3);
  GPIO_InitStructure.GPIO_Pin = GPIO_Pin_4;  // WS
  GPIO_Init(GPIOA, &GPIO_InitStructure);
  GPIO_PinAFConfig(GPIOC, GPIO_PinSource12, GPIO_AF_SPI3);
  GPIO_InitStructure.GPIO_Pin = GPIO_Pin_7;  // MCK
  GPIO_Init(GPIOC, &GPIO_InitStructure);
  GPIO_PinAFConfig(GPIOC, GPIO_PinSource7, GPIO_AF_SPI3);
}

// The I2S lines become undriven inputs; PD4 stays an output at its level.
void Codec_GPIO_DeInit() {
  GPIO_InitTypeDef GPIO_InitStructure;
  GPIO_InitStructure.GPIO_Pin = kI2sPinsC;
  GPIO_InitStructure.GPIO_Mode = GPIO_Mode_IN;
  GPIO_InitStructure.GPIO_Speed = GPIO_Speed_2MHz;
  GPIO_InitStructure.GPIO_OType = GPIO_OType_PP;
  GPIO_InitStructure.GPIO_PuPd = GPIO_PuPd_NOPULL;
  GPIO_Init(GPIOC, &GPIO_InitStructure);
  GPIO_InitStructure.GPIO_Pin = GPIO_Pin_4;
  GPIO_Init(GPIOA, &GPIO_InitStructure);
  GPIO_PinAFConfig(GPIOA, GPIO_PinSource4, kAfNone);
  GPIO_PinAFConfig(GPIOC, GPIO_PinSource10, kAfNone);
  GPIO_PinAFConfig(GPIOC, GPIO_PinSource12, kAfNone);
  GPIO_InitStructure.GPIO_Pin = GPIO_Pin_7;
  GPIO_Init(GPIOC, &GPIO_InitStructure);
  GPIO_PinAFConfig(GPIOC, GPIO_PinSource7, kAfNone);
}

// Master transmitter, Philips, 16-bit, master clock out; left disabled.
void Codec_AudioInterface_Init(uint32_t AudioFreq) {
  I2S_InitTypeDef I2S_InitStructure;
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_SPI3, ENABLE);
  SPI_I2S_DeInit(SPI3);
  I2S_InitStructure.I2S_Mode = I2S_Mode_MasterTx;
  I2S_InitStructure.I2S_Standard = I2S_Standard_Phillips;
  I2S_InitStructure.I2S_DataFormat = I2S_DataFormat_16b;
  I2S_InitStructure.I2S_MCLKOutput = I2S_MCLKOutput_Enable;
  I2S_InitStructure.I2S_AudioFreq = AudioFreq;
  I2S_InitStructure.I2S_CPOL = I2S_CPOL_Low;
  I2S_Init(SPI3, &I2S_InitStructure);
}

// The I2S PLL keeps running.
void Codec_AudioInterface_DeInit() {
  I2S_Cmd(SPI3, DISABLE);
  SPI_I2S_DeInit(SPI3);
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_SPI3, DISABLE);
}

// ---- the CS43L22's control port ----------------------------------------------

constexpr uint8_t kCodecAddress = 0x94;
constexpr uint32_t kResetPulseCount = 0x4FFF;
constexpr uint32_t kStopDelayCount = 0xFFF;

namespace reg {
constexpr uint8_t kPowerCtl1 = 0x02, kPowerCtl2 = 0x04, kClockingCtl = 0x05, kInterfaceCtl1 = 0x06, kAnalogZcSr = 0x0A,
                  kMiscCtl = 0x0E, kPcmAVol = 0x1A, kPcmBVol = 0x1B, kToneCtl = 0x1F, kMasterVolA = 0x20,
                  kMasterVolB = 0x21, kLimiterCtl1 = 0x27;
}
constexpr uint8_t kPoweredDown = 0x01, kPoweredUp = 0x9E, kPoweredDownStop = 0x9F;
constexpr uint8_t kHeadphonesOn = 0xAF, kOutputsOff = 0xFF;

// Counted busy loop: nCount decrements, no timing.
void Delay(volatile uint32_t nCount) {
  while (nCount != 0) {
    nCount = nCount - 1;
  }
}

// What a read that failed on the bus yields: no register byte is above 255.
constexpr uint32_t kReadFailed = 0x100;

// One register read: the byte (0..255), or kReadFailed when a step of the
// transaction timed out.
uint32_t Codec_ReadRegister(uint8_t RegisterAddr) {
  const int16_t ret_wert = ZQ_I2C1_ReadByte(kCodecAddress, RegisterAddr);
  return ret_wert < 0 ? kReadFailed : static_cast<uint32_t>(ret_wert);
}

// One write verified by reading the register back: 0 verified, 1 not. A
// read-back that failed on the bus matches no byte, so a codec that is gone
// never verifies a write, not even of 0x00.
uint32_t Codec_WriteRegister(uint8_t RegisterAddr, uint8_t RegisterValue) {
  ZQ_I2C1_WriteByte(kCodecAddress, RegisterAddr, RegisterValue);
  return Codec_ReadRegister(RegisterAddr) != RegisterValue ? 1u : 0u;
}

void Codec_Reset() {
  GPIO_WriteBit(GPIOD, kResetPin, Bit_RESET);
  Delay(kResetPulseCount);
  GPIO_WriteBit(GPIOD, kResetPin, Bit_SET);
}

void Codec_CtrlInterface_Init() { ZQ_I2C1_Init(); }

// The master stays set up: the next power-up's ZQ_I2C1_Init returns at once.
void Codec_CtrlInterface_DeInit() {}

uint32_t Codec_Mute(uint32_t Cmd) {
  return Codec_WriteRegister(reg::kPowerCtl2, Cmd == 1 ? kOutputsOff : static_cast<uint8_t>(OutputDev));
}

// Volume on the codec's 0..255 scale; the byte wraps above 230 (+0.5..+12 dB).
uint32_t Codec_VolumeCtrl(uint8_t Volume) {
  const uint8_t b = static_cast<uint8_t>(Volume + 0x19);
  uint32_t counter = Codec_WriteRegister(reg::kMasterVolA, b);
  counter += Codec_WriteRegister(reg::kMasterVolB, b);
  return counter;
}

// Returns the number of failed writes, not counting the two volume writes.
uint32_t Codec_Init(uint16_t OutputDevice, uint8_t Volume, uint32_t AudioFreq) {
  (void)OutputDevice;  // the output selection is fixed: headphones
  uint32_t counter = 0;
  Codec_GPIO_Init();
  Codec_Reset();
  Codec_CtrlInterface_Init();
  counter += Codec_WriteRegister(reg::kPowerCtl1, kPoweredDown);
  counter += Codec_WriteRegister(reg::kPowerCtl2, kHeadphonesOn);
  OutputDev = kHeadphonesOn;
  counter += Codec_WriteRegister(reg::kClockingCtl, 0x81);    // auto speed, MCLK / 2
  counter += Codec_WriteRegister(reg::kInterfaceCtl1, 0x04);  // slave, I2S, 16-bit
  Codec_VolumeCtrl(Volume);
  counter += Codec_WriteRegister(reg::kPowerCtl1, kPoweredUp);
  counter += Codec_WriteRegister(reg::kAnalogZcSr, 0x00);
  counter += Codec_WriteRegister(reg::kMiscCtl, 0x04);
  counter += Codec_WriteRegister(reg::kLimiterCtl1, 0x00);
  counter += Codec_WriteRegister(reg::kToneCtl, 0x0F);
  counter += Codec_WriteRegister(reg::kPcmAVol, 0x0A);
  counter += Codec_WriteRegister(reg::kPcmBVol, 0x0A);
  Codec_AudioInterface_Init(AudioFreq);
  return counter;
}

uint32_t Codec_DeInit() {
  Codec_Reset();
  const uint32_t counter = Codec_WriteRegister(reg::kPowerCtl1, kPoweredDown);
  Codec_GPIO_DeInit();
  Codec_CtrlInterface_DeInit();
  Codec_AudioInterface_DeInit();
  return counter;
}

uint32_t Codec_Play() { return 0; }

uint32_t Codec_PauseResume(uint32_t Cmd) {
  uint32_t counter = 0;
  if (Cmd == 0) {
    counter += Codec_Mute(1);
    counter += Codec_WriteRegister(reg::kPowerCtl1, kPoweredDown);
  } else {
    counter += Codec_Mute(0);
    counter += Codec_WriteRegister(reg::kPowerCtl2, OutputDev);
    counter += Codec_WriteRegister(reg::kPowerCtl1, kPoweredUp);
  }
  return counter;
}

// Mode 2 powers down by register only; any other mode also holds the codec in reset.
uint32_t Codec_Stop(uint32_t CodecPdwnMode) {
  Codec_Mute(1);
  const uint32_t counter = Codec_WriteRegister(reg::kPowerCtl1, kPoweredDownStop);
  if (CodecPdwnMode != 2) {
    Delay(kStopDelayCount);
    GPIO_WriteBit(GPIOD, kResetPin, Bit_RESET);
  }
  return counter;
}

// ---- the DMA sample stream -----------------------------------------------------

DMA_Stream_TypeDef *const kStream = DMA1_Stream7;
constexpr uint32_t kSpi3Dr = SPI3_BASE + 0x0C;
constexpr uint32_t kMaxChunk = 0xFFFF;  // half-words one arming carries
constexpr uint32_t kStopFlags = DMA_FLAG_TCIF7 | DMA_FLAG_HTIF7 | DMA_FLAG_TEIF7 | DMA_FLAG_FEIF7;

bool P_AUDIO_I2sRunning() { return (SPI3->I2SCFGR & kI2sEnable) != 0; }

void P_AUDIO_StreamIrq(FunctionalState state) {
  NVIC_InitTypeDef NVIC_InitStructure;
  NVIC_InitStructure.NVIC_IRQChannel = DMA1_Stream7_IRQn;
  NVIC_InitStructure.NVIC_IRQChannelPreemptionPriority = 0;
  NVIC_InitStructure.NVIC_IRQChannelSubPriority = 0;
  NVIC_InitStructure.NVIC_IRQChannelCmd = state;
  NVIC_Init(&NVIC_InitStructure);
}

void Audio_MAL_Init() {
  RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_DMA1, ENABLE);
  DMA_Cmd(kStream, DISABLE);
  DMA_DeInit(kStream);
  DMA_InitStructure.DMA_Channel = DMA_Channel_0;
  DMA_InitStructure.DMA_PeripheralBaseAddr = kSpi3Dr;
  DMA_InitStructure.DMA_Memory0BaseAddr = 0;
  DMA_InitStructure.DMA_DIR = DMA_DIR_MemoryToPeripheral;
  DMA_InitStructure.DMA_BufferSize = 0xFFFE;
  DMA_InitStructure.DMA_PeripheralInc = DMA_PeripheralInc_Disable;
  DMA_InitStructure.DMA_MemoryInc = DMA_MemoryInc_Enable;
  DMA_InitStructure.DMA_PeripheralDataSize = DMA_PeripheralDataSize_HalfWord;
  DMA_InitStructure.DMA_MemoryDataSize = DMA_MemoryDataSize_HalfWord;
  DMA_InitStructure.DMA_Mode = DMA_Mode_Normal;
  DMA_InitStructure.DMA_Priority = DMA_Priority_High;
  DMA_InitStructure.DMA_FIFOMode = DMA_FIFOMode_Disable;
  DMA_InitStructure.DMA_FIFOThreshold = DMA_FIFOThreshold_1QuarterFull;
  DMA_InitStructure.DMA_MemoryBurst = DMA_MemoryBurst_Single;
  DMA_InitStructure.DMA_PeripheralBurst = DMA_PeripheralBurst_Single;
  DMA_Init(kStream, &DMA_InitStructure);
  DMA_ITConfig(kStream, DMA_IT_TC, ENABLE);
  P_AUDIO_StreamIrq(ENABLE);
  SPI_I2S_DMACmd(SPI3, SPI_I2S_DMAReq_Tx, ENABLE);
}

void Audio_MAL_DeInit() {
  P_AUDIO_StreamIrq(DISABLE);
  DMA_Cmd(kStream, DISABLE);
  DMA_DeInit(kStream);
}

void Audio_MAL_PauseResume(uint32_t Cmd) {
  if (Cmd == 0) {
    SPI_I2S_DMACmd(SPI3, SPI_I2S_DMAReq_Tx, DISABLE);
    DMA_Cmd(kStream, DISABLE);
  } else {
    SPI_I2S_DMACmd(SPI3, SPI_I2S_DMAReq_Tx, ENABLE);
    // An enable starts again from the address registers: go on from where
    // the pause stopped the chunk.
    const uint32_t left = DMA_GetCurrDataCounter(kStream);
    if (left != 0 && left < DMA_InitStructure.DMA_BufferSize) {
      DMA_InitStructure.DMA_Memory0BaseAddr += 2 * (DMA_InitStructure.DMA_BufferSize - left);
      DMA_InitStructure.DMA_BufferSize = left;
      DMA_Init(kStream, &DMA_InitStructure);
    }
    DMA_Cmd(kStream, ENABLE);
    if (!P_AUDIO_I2sRunning()) I2S_Cmd(SPI3, ENABLE);
  }
}

void Audio_MAL_Stop() {
  DMA_Cmd(kStream, DISABLE);
  DMA_ClearFlag(kStream, kStopFlags);
  I2S_Cmd(SPI3, DISABLE);
}

// Arms the next chunk while samples remain; at the buffer's end hands over to the user.
void Audio_MAL_IRQHandler() {
  if (DMA_GetFlagStatus(kStream, DMA_FLAG_TCIF7) == RESET) return;
  // A stream that software disabled mid-chunk (a pause or a stop) raises
  // TCIF7 too, with items left: nothing has ended.
  if (DMA_GetCurrDataCounter(kStream) != 0) {
    DMA_ClearFlag(kStream, DMA_FLAG_TCIF7);
    return;
  }
  if (AudioRemSize != 0) {
    while (DMA_GetCmdStatus(kStream) != DISABLE) {
    }
    DMA_ClearFlag(kStream, DMA_FLAG_TCIF7);
    const uint32_t chunk = AudioRemSize < kMaxChunk ? AudioRemSize : kMaxChunk;
    DMA_InitStructure.DMA_Memory0BaseAddr = reinterpret_cast<uint32_t>(CurrentPos);
    DMA_InitStructure.DMA_BufferSize = chunk;
    DMA_Init(kStream, &DMA_InitStructure);
    DMA_Cmd(kStream, ENABLE);
    CurrentPos += chunk;
    AudioRemSize -= chunk;
  } else {
    DMA_Cmd(kStream, DISABLE);
    DMA_ClearFlag(kStream, DMA_FLAG_TCIF7);
    EVAL_AUDIO_TransferComplete_CallBack(reinterpret_cast<uint32_t>(CurrentPos), 0);
  }
}

// The user's 0..100 on the codec's 0..255.
uint8_t P_AUDIO_ScaleVolume(uint8_t Volume) {
  const uint32_t v = Volume > 100 ? 100u : Volume;
  return static_cast<uint8_t>(v * 255u / 100u);
}

}  // namespace

extern "C" {

void ZQ_AUDIO_SetI2SClock(void) {
  RCC->CFGR &= ~kI2sSrcExternal;
  RCC->PLLI2SCFGR = kPllI2sN258R3;
  RCC->CR |= kPllI2sOn;
  while ((RCC->CR & kPllI2sReady) == 0) {
  }
}

void Audio_MAL_Play(uint32_t Addr, uint32_t Size) {
  DMA_InitStructure.DMA_Memory0BaseAddr = Addr;
  DMA_InitStructure.DMA_BufferSize = Size / 2;
  DMA_Init(kStream, &DMA_InitStructure);
  DMA_Cmd(kStream, ENABLE);
  if (!P_AUDIO_I2sRunning()) I2S_Cmd(SPI3, ENABLE);
}

void DMA1_Stream7_IRQHandler(void) { Audio_MAL_IRQHandler(); }

void SPI3_IRQHandler(void) {
  if (SPI_I2S_GetFlagStatus(SPI3, SPI_I2S_FLAG_TXE) == SET) SPI_I2S_SendData(SPI3, EVAL_AUDIO_GetSampleCallBack());
}

uint32_t EVAL_AUDIO_Init(uint16_t OutputDevice, uint8_t Volume, uint32_t AudioFreq) {
  if (Codec_Init(OutputDevice, P_AUDIO_ScaleVolume(Volume), AudioFreq) != 0) return 1;
  Audio_MAL_Init();
  return 0;
}

uint32_t EVAL_AUDIO_DeInit(void) {
  Audio_MAL_DeInit();
  Codec_DeInit();
  return 0;
}

uint32_t ZQ_AUDIO_InitNew(uint16_t OutputDevice, uint8_t Volume, uint32_t AudioFreq) {
  EVAL_AUDIO_DeInit();
  return EVAL_AUDIO_Init(OutputDevice, Volume, AudioFreq);
}

// The stream state is set before the stream starts: the first chunk's
// transfer-complete interrupt may come before this returns.
uint32_t EVAL_AUDIO_Play(uint16_t *pBuffer, uint32_t Size) {
  const uint32_t total = Size / 2;
  AudioTotalSize = total;
  Codec_Play();
  const uint32_t first = total < kMaxChunk ? total : kMaxChunk;
  AudioRemSize = total - first;
  CurrentPos = pBuffer + first;
  Audio_MAL_Play(reinterpret_cast<uint32_t>(pBuffer), 2 * first);
  return 0;
}

uint32_t EVAL_AUDIO_PauseResume(uint32_t Cmd) {
  if (Codec_PauseResume(Cmd) != 0) return 1;
  Audio_MAL_PauseResume(Cmd);
  return 0;
}

uint32_t EVAL_AUDIO_Stop(uint32_t Option) {
  if (Codec_Stop(Option) != 0) return 1;
  Audio_MAL_Stop();
  AudioRemSize = AudioTotalSize;
  return 0;
}

uint32_t EVAL_AUDIO_VolumeCtl(uint8_t Volume) { return Codec_VolumeCtrl(P_AUDIO_ScaleVolume(Volume)); }

uint32_t EVAL_AUDIO_Mute(uint32_t Cmd) { return Codec_Mute(Cmd); }

}  // extern "C"

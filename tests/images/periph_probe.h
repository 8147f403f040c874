// The probes of periph_probe_image, numbered as `periph_probe(n)` takes them;
// the image and its test share this list.
#pragma once

#include <stdint.h>

enum PeriphProbe : uint32_t {
  // DMA1's streams
  kCircular,
  kDoubleBuffer,
  kFifo,
  kMemoryToMemory,
  kPeripheralToMemory,
  kOtherStream,
  kOtherChannel,
  kEnableWithTcifSet,
  kEnableWithHtifSet,
  kDisableWaitsForTheItemInFlight,
  kDirectModeForcesSizes,
  // SPI3 and I2S3
  kSpiMode,
  kI2sSlave,
  kI2s24Bit,
  kI2sPcm,
  kI2sTxeInterrupt,
  // I2C1
  kSmbus,
  kGeneralCall,
  kI2cEventInterrupt,
  // the flash's wait states
  kTooFewWaitStates,
  kEnoughWaitStates,
  // the codec
  kResetLineAnInput,
  kNoMasterClock,
  kCodecMaster,
  kCodecLeftJustified,
  kCodecDsp,
  kImageInterface,
  kMasterClockOutputOff,
};

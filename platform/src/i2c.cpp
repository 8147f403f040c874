#include "periph/i2c.h"

#include "register_bits.h"

#include "periph/rcc.h"

namespace {

using platform::set_bits;

// CR1
constexpr uint16_t kPe = 0x0001;
constexpr uint16_t kSmbus = 0x0002;
constexpr uint16_t kSmbType = 0x0008;
constexpr uint16_t kStart = 0x0100;
constexpr uint16_t kStop = 0x0200;
constexpr uint16_t kAck = 0x0400;
constexpr uint16_t kSwrst = 0x8000;
// CR2
constexpr uint16_t kFreqMask = 0x003F;
// The smallest clock-control value standard mode allows.
constexpr uint16_t kCcrMin = 4;
constexpr uint32_t kHzPerMhz = 1000000;

}  // namespace

extern "C" {

void I2C_DeInit(I2C_TypeDef *I2Cx) {
  if (I2Cx == I2C1) {
    platform::pulse_apb1_reset(RCC_APB1Periph_I2C1);
  }
}

void I2C_Init(I2C_TypeDef *I2Cx, I2C_InitTypeDef *I2C_InitStruct) {
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  const uint32_t pclk1 = clocks.PCLK1_Frequency;
  const uint16_t freq = static_cast<uint16_t>(pclk1 / kHzPerMhz);

  // The timing registers take a new value only while the peripheral is off.
  I2Cx->CR1 = static_cast<uint16_t>(I2Cx->CR1 & ~kPe);
  I2Cx->CR2 = static_cast<uint16_t>((I2Cx->CR2 & ~kFreqMask) | (freq & kFreqMask));
  // Standard mode: SCL high and low for CCR periods of PCLK1 each.
  uint32_t ccr = pclk1 / (I2C_InitStruct->I2C_ClockSpeed * 2);
  if (ccr < kCcrMin) ccr = kCcrMin;
  I2Cx->CCR = static_cast<uint16_t>(ccr);
  // Maximum rise time 1000 ns, in PCLK1 periods, plus one.
  I2Cx->TRISE = static_cast<uint16_t>(freq + 1);
  I2Cx->OAR1 = static_cast<uint16_t>(I2C_InitStruct->I2C_AcknowledgedAddress | I2C_InitStruct->I2C_OwnAddress1);
  // Mode and acknowledge together with the enable: the chip clears ACK while PE is 0.
  I2Cx->CR1 = static_cast<uint16_t>((I2Cx->CR1 & ~(kSmbus | kSmbType | kAck)) | I2C_InitStruct->I2C_Mode |
                                    I2C_InitStruct->I2C_Ack | kPe);
}

void I2C_Cmd(I2C_TypeDef *I2Cx, FunctionalState NewState) { set_bits(I2Cx->CR1, kPe, NewState); }

void I2C_GenerateSTART(I2C_TypeDef *I2Cx, FunctionalState NewState) { set_bits(I2Cx->CR1, kStart, NewState); }

void I2C_GenerateSTOP(I2C_TypeDef *I2Cx, FunctionalState NewState) { set_bits(I2Cx->CR1, kStop, NewState); }

void I2C_AcknowledgeConfig(I2C_TypeDef *I2Cx, FunctionalState NewState) { set_bits(I2Cx->CR1, kAck, NewState); }

void I2C_Send7bitAddress(I2C_TypeDef *I2Cx, uint8_t Address, uint8_t I2C_Direction) {
  if (I2C_Direction != I2C_Direction_Transmitter) {
    Address = static_cast<uint8_t>(Address | 0x01);
  } else {
    Address = static_cast<uint8_t>(Address & ~0x01);
  }
  I2Cx->DR = Address;
}

void I2C_SendData(I2C_TypeDef *I2Cx, uint8_t Data) { I2Cx->DR = Data; }

uint8_t I2C_ReceiveData(I2C_TypeDef *I2Cx) { return static_cast<uint8_t>(I2Cx->DR); }

FlagStatus I2C_GetFlagStatus(I2C_TypeDef *I2Cx, uint32_t I2C_FLAG) {
  return (I2Cx->SR1 & static_cast<uint16_t>(I2C_FLAG)) != 0 ? SET : RESET;
}

void I2C_SoftwareResetCmd(I2C_TypeDef *I2Cx, FunctionalState NewState) { set_bits(I2Cx->CR1, kSwrst, NewState); }

}  // extern "C"

// I2C1 bus master: polled single-register transactions. Every wait polls one
// status condition at most kPollBudget + 1 times; a wait that runs out resets
// and re-initialises the peripheral and returns the code of its step.
#include "stm32_zq_i2c1.h"

#include "periph/gpio.h"
#include "periph/i2c.h"
#include "periph/rcc.h"

namespace {

constexpr uint32_t kI2c1Clock = RCC_APB1Periph_I2C1;  // APB1 enable and reset bit
constexpr uint8_t kAfI2c1 = GPIO_AF_I2C1;
constexpr uint32_t kPollBudget = 0x3000;
constexpr uint32_t kBusHz = 100000;
constexpr uint16_t kOwnAddress = 0x0000;

// Polls until `flag` reads set and, when `also` is given, `also` as well: one
// poll reads `also` only after `flag` has read set. False when the poll that
// finds the counter at 0 still fails.
bool P_I2C1_WaitFor(uint32_t flag, uint32_t also = 0) {
  uint32_t timeout = kPollBudget;
  while (I2C_GetFlagStatus(I2C1, flag) == RESET || (also != 0 && I2C_GetFlagStatus(I2C1, also) == RESET)) {
    if (timeout == 0) {
      return false;
    }
    timeout--;
  }
  return true;
}

// The second half of the ADDR clearing sequence, after the SR1 reads of the wait.
void P_I2C1_ReadSR2() {
  const uint16_t sr2 = I2C1->SR2;
  (void)sr2;
}

}  // namespace

extern "C" {

I2C1_DEV_t I2C1DEV = {
    {GPIOB, GPIO_Pin_6, RCC_AHB1Periph_GPIOB, GPIO_PinSource6},
    {GPIOB, GPIO_Pin_9, RCC_AHB1Periph_GPIOB, GPIO_PinSource9},
};

void ZQ_I2C1_Init(void) {
  static uint8_t init_ok = 0;
  if (init_ok != 0) {
    return;
  }
  RCC_APB1PeriphClockCmd(kI2c1Clock, ENABLE);
  RCC_AHB1PeriphClockCmd(I2C1DEV.SCL.CLK, ENABLE);
  RCC_AHB1PeriphClockCmd(I2C1DEV.SDA.CLK, ENABLE);
  RCC_APB1PeriphResetCmd(kI2c1Clock, ENABLE);
  RCC_APB1PeriphResetCmd(kI2c1Clock, DISABLE);

  // The alternate function is chosen before the pins leave their reset mode.
  GPIO_PinAFConfig(I2C1DEV.SCL.PORT, I2C1DEV.SCL.SOURCE, kAfI2c1);
  GPIO_PinAFConfig(I2C1DEV.SDA.PORT, I2C1DEV.SDA.SOURCE, kAfI2c1);
  GPIO_InitTypeDef GPIO_InitStructure;
  GPIO_InitStructure.GPIO_Mode = GPIO_Mode_AF;
  GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_InitStructure.GPIO_OType = GPIO_OType_OD;  // the pull-ups are on the board
  GPIO_InitStructure.GPIO_PuPd = GPIO_PuPd_NOPULL;
  GPIO_InitStructure.GPIO_Pin = I2C1DEV.SCL.PIN;
  GPIO_Init(I2C1DEV.SCL.PORT, &GPIO_InitStructure);
  GPIO_InitStructure.GPIO_Pin = I2C1DEV.SDA.PIN;
  GPIO_Init(I2C1DEV.SDA.PORT, &GPIO_InitStructure);

  P_I2C1_InitI2C();
  init_ok = 1;
}

void P_I2C1_InitI2C(void) {
  I2C_InitTypeDef I2C_InitStructure;
  I2C_InitStructure.I2C_ClockSpeed = kBusHz;
  I2C_InitStructure.I2C_Mode = I2C_Mode_I2C;
  I2C_InitStructure.I2C_DutyCycle = I2C_DutyCycle_2;
  I2C_InitStructure.I2C_OwnAddress1 = kOwnAddress;
  I2C_InitStructure.I2C_Ack = I2C_Ack_Enable;
  I2C_InitStructure.I2C_AcknowledgedAddress = I2C_AcknowledgedAddress_7bit;
  I2C_Cmd(I2C1, ENABLE);
  I2C_Init(I2C1, &I2C_InitStructure);
}

int16_t P_I2C1_timeout(int16_t wert) {
  I2C_GenerateSTOP(I2C1, ENABLE);
  I2C_SoftwareResetCmd(I2C1, ENABLE);
  I2C_SoftwareResetCmd(I2C1, DISABLE);
  I2C_DeInit(I2C1);
  P_I2C1_InitI2C();
  return wert;
}

int16_t ZQ_I2C1_WriteByte(uint8_t slave_adr, uint8_t adr, uint8_t wert) {
  const int16_t ret_wert = 0;
  I2C_GenerateSTART(I2C1, ENABLE);
  if (!P_I2C1_WaitFor(I2C_FLAG_SB)) {
    return P_I2C1_timeout(-1);
  }
  I2C_Send7bitAddress(I2C1, slave_adr, I2C_Direction_Transmitter);
  if (!P_I2C1_WaitFor(I2C_FLAG_ADDR)) {
    return P_I2C1_timeout(-2);
  }
  P_I2C1_ReadSR2();
  if (!P_I2C1_WaitFor(I2C_FLAG_TXE)) {
    return P_I2C1_timeout(-3);
  }
  I2C_SendData(I2C1, adr);
  if (!P_I2C1_WaitFor(I2C_FLAG_TXE)) {
    return P_I2C1_timeout(-4);
  }
  I2C_SendData(I2C1, wert);
  if (!P_I2C1_WaitFor(I2C_FLAG_TXE, I2C_FLAG_BTF)) {
    return P_I2C1_timeout(-5);
  }
  I2C_GenerateSTOP(I2C1, ENABLE);
  return ret_wert;
}

// Acknowledge stays off from the first address phase on, so the one byte
// received is answered with no acknowledge; it is switched on again last.
int16_t ZQ_I2C1_ReadByte(uint8_t slave_adr, uint8_t adr) {
  I2C_GenerateSTART(I2C1, ENABLE);
  if (!P_I2C1_WaitFor(I2C_FLAG_SB)) {
    return P_I2C1_timeout(-1);
  }
  I2C_AcknowledgeConfig(I2C1, DISABLE);
  I2C_Send7bitAddress(I2C1, slave_adr, I2C_Direction_Transmitter);
  if (!P_I2C1_WaitFor(I2C_FLAG_ADDR)) {
    return P_I2C1_timeout(-2);
  }
  P_I2C1_ReadSR2();
  if (!P_I2C1_WaitFor(I2C_FLAG_TXE)) {
    return P_I2C1_timeout(-3);
  }
  I2C_SendData(I2C1, adr);
  if (!P_I2C1_WaitFor(I2C_FLAG_TXE, I2C_FLAG_BTF)) {
    return P_I2C1_timeout(-4);
  }
  I2C_GenerateSTART(I2C1, ENABLE);  // repeated START, no STOP before it
  if (!P_I2C1_WaitFor(I2C_FLAG_SB)) {
    return P_I2C1_timeout(-5);
  }
  I2C_Send7bitAddress(I2C1, slave_adr, I2C_Direction_Receiver);
  if (!P_I2C1_WaitFor(I2C_FLAG_ADDR)) {
    return P_I2C1_timeout(-6);
  }
  P_I2C1_ReadSR2();
  if (!P_I2C1_WaitFor(I2C_FLAG_RXNE)) {
    return P_I2C1_timeout(-7);
  }
  I2C_GenerateSTOP(I2C1, ENABLE);
  const int16_t ret_wert = I2C_ReceiveData(I2C1);
  I2C_AcknowledgeConfig(I2C1, ENABLE);
  return ret_wert;
}

}  // extern "C"

// Clock tree set-up, written straight into the RCC, PWR, FLASH and SCB
// registers: every read-modify-write is one read and one write.
#include "system_stm32f4xx.h"

#include "stm32f4xx.h"

namespace {

constexpr uint32_t kHsiOn = 0x0000'0001;
constexpr uint32_t kHseOn = 0x0001'0000;
constexpr uint32_t kHseReady = 0x0002'0000;
constexpr uint32_t kHseBypass = 0x0004'0000;
constexpr uint32_t kHseCssPllOff = 0xFEF6'FFFF;  // clears HSEON, CSSON and PLLON
constexpr uint32_t kPllOn = 0x0100'0000;
constexpr uint32_t kPllReady = 0x0200'0000;
constexpr uint32_t kPllCfgReset = 0x2400'3010;
// M 8, N 336, P 2, source HSE, Q 7: 8 MHz / 8 * 336 / 2 = 168 MHz.
constexpr uint32_t kPllCfg168 = 0x0740'5408;
constexpr uint32_t kHseStartupPolls = 0x0500;
constexpr uint32_t kPwrClockOn = 0x1000'0000;
constexpr uint32_t kRegulatorScale1 = 0x0000'4000;
constexpr uint32_t kApb2Div2 = 0x0000'8000;
constexpr uint32_t kApb1Div4 = 0x0000'1400;
// Five wait states, instruction and data caches on, prefetch off.
constexpr uint32_t kFlashAcr = 0x0000'0605;
constexpr uint32_t kSwMask = 0x0000'0003;
constexpr uint32_t kSwPll = 0x0000'0002;
constexpr uint32_t kSwsMask = 0x0000'000C;
constexpr uint32_t kSwsPll = 0x0000'0008;

void SetSysClock() {
  volatile uint32_t StartUpCounter = 0;
  volatile uint32_t HSEStatus = 0;

  RCC->CR |= kHseOn;
  do {
    HSEStatus = RCC->CR & kHseReady;
    StartUpCounter = StartUpCounter + 1;
  } while (HSEStatus == 0 && StartUpCounter != kHseStartupPolls);

  // This read alone decides: a crystal that came up after the last poll counts.
  HSEStatus = (RCC->CR & kHseReady) != 0 ? 1u : 0u;
  if (HSEStatus != 1) {
    return;  // stay on the internal oscillator; nothing reports it
  }

  RCC->APB1ENR |= kPwrClockOn;
  PWR->CR |= kRegulatorScale1;
  // Bus prescalers while the core still runs at 16 MHz.
  RCC->CFGR |= kApb2Div2;
  RCC->CFGR |= kApb1Div4;
  RCC->PLLCFGR = kPllCfg168;
  RCC->CR |= kPllOn;
  while ((RCC->CR & kPllReady) == 0) {
  }
  // Wait states before the clock rises.
  FLASH->ACR = kFlashAcr;
  RCC->CFGR &= ~kSwMask;
  RCC->CFGR |= kSwPll;
  while ((RCC->CFGR & kSwsMask) != kSwsPll) {
  }
}

}  // namespace

extern "C" void SystemInit(void) {
  RCC->CR |= kHsiOn;
  RCC->CFGR = 0;
  RCC->CR &= kHseCssPllOff;
  RCC->PLLCFGR = kPllCfgReset;
  RCC->CR &= ~kHseBypass;
  RCC->CIR = 0;
  SetSysClock();
  SCB->VTOR = FLASH_BASE;
}

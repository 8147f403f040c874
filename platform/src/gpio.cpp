/*
 * Configures port pins by rewriting their fields in the shared port registers, and drives outputs
 * through the set and reset halves of BSRR.
 */
#include "periph/gpio.h"

namespace {

void set_field(volatile uint32_t &reg, unsigned shift, uint32_t width_mask, uint32_t value) {
  // Masking the value keeps excess bits out of the neighbouring pins' fields.
  reg = (reg & ~(width_mask << shift)) | ((value & width_mask) << shift);
}

}  // namespace

extern "C" {

void GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_InitStruct) {
  const GPIOMode_TypeDef mode = GPIO_InitStruct->GPIO_Mode;
  for (unsigned pin = 0; pin < 16; ++pin) {
    if ((GPIO_InitStruct->GPIO_Pin & (1u << pin)) == 0) {
      continue;
    }
    set_field(GPIOx->MODER, pin * 2, 0x3, mode);
    if (mode == GPIO_Mode_OUT || mode == GPIO_Mode_AF) {
      set_field(GPIOx->OSPEEDR, pin * 2, 0x3, GPIO_InitStruct->GPIO_Speed);
      set_field(GPIOx->OTYPER, pin, 0x1, GPIO_InitStruct->GPIO_OType);
    }
    set_field(GPIOx->PUPDR, pin * 2, 0x3, GPIO_InitStruct->GPIO_PuPd);
  }
}

void GPIO_WriteBit(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, BitAction BitVal) {
  if (BitVal != Bit_RESET) {
    // A single write changes just the named pins, with no read that an interrupt could make stale.
    GPIOx->BSRRL = GPIO_Pin;
  } else {
    GPIOx->BSRRH = GPIO_Pin;
  }
}

void GPIO_PinAFConfig(GPIO_TypeDef *GPIOx, uint16_t GPIO_PinSource, uint8_t GPIO_AF) {
  // GPIO_PinSource is a pin number, not a mask: pin 10 uses AFR[1] at shift 8.
  set_field(GPIOx->AFR[GPIO_PinSource >> 3], (GPIO_PinSource & 0x7u) * 4, 0xF, GPIO_AF);
}

}  // extern "C"

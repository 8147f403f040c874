#include "periph/nvic.h"

namespace {

constexpr uint32_t kPriGroupMask = 0x700;  // SCB AIRCR.PRIGROUP
constexpr uint32_t kImplementedBits = __NVIC_PRIO_BITS;

}  // namespace

extern "C" {

void NVIC_Init(NVIC_InitTypeDef *NVIC_InitStruct) {
  const uint32_t irq = NVIC_InitStruct->NVIC_IRQChannel;
  const uint32_t bit = 1u << (irq & 0x1F);
  if (NVIC_InitStruct->NVIC_IRQChannelCmd == DISABLE) {
    NVIC->ICER[irq >> 5] = bit;
    return;
  }
  // PRIGROUP g splits the priority byte above bit g: the implemented bits
  // above it hold the pre-emption priority, the ones at and below it the
  // sub-priority.
  const uint32_t group = (SCB->AIRCR & kPriGroupMask) >> 8;
  const uint32_t preempt_bits = group >= 3 ? 7 - group : kImplementedBits;
  const uint32_t sub_bits = kImplementedBits - preempt_bits;
  const uint32_t preempt = NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority & ((1u << preempt_bits) - 1);
  const uint32_t sub = NVIC_InitStruct->NVIC_IRQChannelSubPriority & ((1u << sub_bits) - 1);
  NVIC->IP[irq] = static_cast<uint8_t>(((preempt << sub_bits) | sub) << (8 - kImplementedBits));
  NVIC->ISER[irq >> 5] = bit;
}

}  // extern "C"

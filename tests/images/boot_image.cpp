// Test image for the start-up code and the virtual board's core: data to be
// initialised, handlers to be bound, and small routines the tests call.
#include <stdint.h>

#include "stm32f4xx.h"

extern "C" {

// Initialised and zeroed data for the reset handler to prepare.
uint32_t boot_data_word = 0x1234'5678u;
uint8_t boot_data_bytes[7] = {1, 2, 3, 4, 5, 6, 7};
uint32_t boot_bss_words[16];
uint8_t boot_bss_byte;

// Order of handler entries and exits, for the nesting test.
volatile uint8_t boot_log[16];
volatile uint32_t boot_log_len;
volatile uint32_t boot_irq_count;

static void log_event(uint8_t what) {
  if (boot_log_len < sizeof(boot_log)) boot_log[boot_log_len++] = what;
}

// IRQ 6, the outer handler: pends IRQ 7, which pre-empts it when its priority is higher.
void EXTI0_IRQHandler(void) {
  log_event('A');
  NVIC->ISPR[0] = 1u << EXTI1_IRQn;
  log_event('a');
}

// IRQ 7.
void EXTI1_IRQHandler(void) {
  log_event('B');
  ++boot_irq_count;
}

// IRQ 8: scrambles every register that the exception frame saves, and the flags.
__attribute__((naked)) void EXTI2_IRQHandler(void) {
  __asm volatile(
      "movs r0, #0\n"
      "movs r1, #0\n"
      "movs r2, #0\n"
      "movs r3, #0\n"
      "mov r12, r0\n"
      "msr APSR_nzcvq, r0\n"
      "bx lr\n");
}

// Loads patterns into r0-r3, r12 and lr and sets N, C and V, pends IRQ 8, and
// stores what the registers and flags hold afterwards into out[0..6].
__attribute__((naked)) void boot_regs_across_irq(uint32_t * /*out: r0*/) {
  __asm volatile(
      "push {r4-r7, lr}\n"
      "mov r7, r0\n"
      "ldr r4, =0xE000E200\n"
      "movs r5, #1\n"
      "lsls r5, r5, #8\n"
      "ldr r6, =0xB0000000\n"
      "ldr r0, =0x10101010\n"
      "ldr r1, =0x21212121\n"
      "ldr r2, =0x32323232\n"
      "ldr r3, =0x43434343\n"
      "ldr r12, =0x54545454\n"
      "ldr lr, =0x65656565\n"
      "msr APSR_nzcvq, r6\n"
      "str r5, [r4]\n"
      "nop\n"
      "nop\n"
      "nop\n"
      "nop\n"
      "mrs r6, APSR\n"
      "str r0, [r7, #0]\n"
      "str r1, [r7, #4]\n"
      "str r2, [r7, #8]\n"
      "str r3, [r7, #12]\n"
      "str r12, [r7, #16]\n"
      "str lr, [r7, #20]\n"
      "str r6, [r7, #24]\n"
      "pop {r4-r7, pc}\n"
      ".ltorg\n");
}

// Faults for the default handler to catch.
uint32_t boot_read_unmapped(void) { return *reinterpret_cast<volatile uint32_t *>(0x6000'0000u); }
__attribute__((naked)) void boot_undefined(void) { __asm volatile("udf #0\n"); }

int main(void) {
  for (;;) {
  }
}

}  // extern "C"

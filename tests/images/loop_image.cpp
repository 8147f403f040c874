// Test image for the board's polling-loop skip: loops of the shapes it
// proves and of shapes it must leave to the core, each a function that the
// tests call with its count, its address or its start.
#include <stdint.h>

extern "C" {

// Counts up to n with a compare against a register; returns the count.
__attribute__((naked)) uint32_t loop_up_to(uint32_t) {
  __asm volatile(
      "movs r1, #0\n"
      "1: adds r1, #1\n"
      "cmp r1, r0\n"
      "bne 1b\n"
      "mov r0, r1\n"
      "bx lr\n");
}

// Counts down while no borrow: a condition on the carry of a moving value.
__attribute__((naked)) uint32_t loop_down_carry(uint32_t) {
  __asm volatile(
      "1: subs r0, #1\n"
      "bcs 1b\n"
      "bx lr\n");
}

// Polls the halfword at `addr` until a bit of `mask` reads set or the budget
// runs out; returns the budget left.
__attribute__((naked)) uint32_t loop_poll(uint32_t, uint32_t, uint32_t) {
  __asm volatile(
      "1: ldrh r3, [r0]\n"
      "tst r3, r1\n"
      "bne 2f\n"
      "subs r2, #1\n"
      "bne 1b\n"
      "2: mov r0, r2\n"
      "bx lr\n");
}

// Reads the word at `addr` n times and tells whether it was 5, in an IT block.
__attribute__((naked)) uint32_t loop_ram_it(uint32_t, uint32_t) {
  __asm volatile(
      "1: ldr r3, [r0]\n"
      "cmp r3, #5\n"
      "ite eq\n"
      "moveq r2, #1\n"
      "movne r2, #0\n"
      "subs r1, #1\n"
      "bne 1b\n"
      "mov r0, r2\n"
      "bx lr\n");
}

// Steps by two until the value wraps to 0: never from an odd start.
__attribute__((naked)) uint32_t loop_by_two(uint32_t) {
  __asm volatile(
      "1: adds r0, #2\n"
      "bne 1b\n"
      "bx lr\n");
}

// Counts down to 0, tested at the head with CBZ.
__attribute__((naked)) uint32_t loop_cbz(uint32_t) {
  __asm volatile(
      "1: cbz r0, 2f\n"
      "subs r0, #1\n"
      "b 1b\n"
      "2: bx lr\n");
}

// Stores its count to `addr` on every pass.
__attribute__((naked)) uint32_t loop_store(uint32_t, uint32_t) {
  __asm volatile(
      "1: str r1, [r0]\n"
      "subs r1, #1\n"
      "bne 1b\n"
      "mov r0, r1\n"
      "bx lr\n");
}

int main(void) {
  for (;;) {
  }
}

}  // extern "C"

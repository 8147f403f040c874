// Test image for the virtual board's stack guard: a recursion that runs the
// main stack down into the zeroed data right below it, and ordinary stores
// to that data.
#include <stdint.h>

extern "C" {

// The only zeroed data: it ends where the stack begins.
uint32_t stack_bss_tail[64];

void stack_fill_bss(uint32_t value) {
  for (uint32_t i = 0; i < 64; ++i) stack_bss_tail[i] = value;
}

// About 40 bytes of stack per level.
__attribute__((noinline)) uint32_t stack_dig(uint32_t depth) {
  volatile uint32_t frame[8];
  frame[0] = depth;
  return depth == 0 ? frame[0] : stack_dig(depth - 1) + frame[0];
}

// Pushes four registers and pops them in the same block, as a leaf does.
__attribute__((naked)) void stack_leaf_push(void) {
  __asm volatile(
      "push {r4-r7}\n"
      "pop {r4-r7}\n"
      "bx lr\n");
}

// Pushes four registers and never comes back.
__attribute__((naked)) void stack_push_and_stay(void) {
  __asm volatile(
      "push {r4-r7}\n"
      "1: b 1b\n");
}

int main(void) {
  for (;;) {
  }
}

}  // extern "C"

// Probes of the core's rules: each probe_* function does one thing the
// architecture defines and returns what the core made of it; the handlers
// record what they saw in core_seen. The tests call the probes by symbol.
#include <cstdint>

#include "core_probe.h"
#include "stm32f4xx.h"

extern "C" {

volatile CoreSeen core_seen;
// What a fault handler adds to the stacked PC before it returns (0: retry).
volatile uint32_t core_fault_skip;
// The process stack of the PSP probe; its top is where PSP starts.
__attribute__((aligned(8))) uint32_t core_process_stack[64];
// A copy of the vector table for the probes that change a vector.
__attribute__((aligned(512))) uint32_t core_ram_vectors[98];

constexpr uint32_t kPendSvSet = 1u << 28;

static void pend_pendsv(void) {
  SCB->ICSR = kPendSvSet;
  __asm volatile("dsb\n isb" ::: "memory");
}

void PendSV_Handler(void) {
  uint32_t psp, sp;
  __asm volatile("mrs %0, psp\n mov %1, sp" : "=r"(psp), "=r"(sp));
  core_seen.pendsv_lr = reinterpret_cast<uint32_t>(__builtin_return_address(0));
  core_seen.pendsv_psp = psp;
  core_seen.pendsv_sp = sp;
  ++core_seen.pendsv;
}

void EXTI0_IRQHandler(void) { ++core_seen.irq; }

void SVC_Handler(void) { __asm volatile("cpsid f"); }

// Records the fault and returns past the faulting instruction by core_fault_skip,
// in Thumb state.
__attribute__((used)) void core_fault(uint32_t *frame, uint32_t exc) {
  core_seen.fault_exc = exc;
  core_seen.cfsr = SCB->CFSR;
  core_seen.hfsr = SCB->HFSR;
  core_seen.bfar = SCB->BFAR;
  core_seen.fault_pc = frame[6];
  core_seen.fault_xpsr = frame[7];
  SCB->CFSR = SCB->CFSR;
  SCB->HFSR = SCB->HFSR;
  frame[6] += core_fault_skip;
  frame[7] |= 1u << 24;
}

#define CORE_FAULT_HANDLER(name)                                               \
  __attribute__((naked)) void name(void) {                                     \
    __asm volatile(                                                            \
        "tst lr, #4\n ite eq\n mrseq r0, msp\n mrsne r0, psp\n mrs r1, ipsr\n" \
        "b core_fault\n");                                                     \
  }
CORE_FAULT_HANDLER(HardFault_Handler)
CORE_FAULT_HANDLER(BusFault_Handler)
CORE_FAULT_HANDLER(UsageFault_Handler)

// PendSV pended under the mask that `mask` sets: the entries seen while
// masked, and after `unmask` lifts it (in bits 15..8). The BASEPRI probe
// counts the same way.
static uint32_t pendsv_masked_by(void (*mask)(void), void (*unmask)(void)) {
  core_seen.pendsv = 0;
  mask();
  pend_pendsv();
  const uint32_t masked = core_seen.pendsv;
  unmask();
  return masked | core_seen.pendsv << 8;
}

uint32_t probe_primask(void) {
  const auto mask = [] { __asm volatile("cpsid i" ::: "memory"); };
  const auto unmask = [] { __asm volatile("cpsie i\n isb" ::: "memory"); };
  return pendsv_masked_by(mask, unmask);
}

uint32_t probe_faultmask(void) {
  const auto mask = [] { __asm volatile("cpsid f" ::: "memory"); };
  const auto unmask = [] { __asm volatile("cpsie f\n isb" ::: "memory"); };
  return pendsv_masked_by(mask, unmask);
}

// PendSV at priority 0x80 against BASEPRI `basepri`.
uint32_t probe_basepri(uint32_t basepri) {
  core_seen.pendsv = 0;
  SCB->SHP[10] = 0x80;
  __asm volatile("msr basepri, %0\n isb" ::"r"(basepri) : "memory");
  pend_pendsv();
  const uint32_t masked = core_seen.pendsv;
  __asm volatile("msr basepri, %0\n isb" ::"r"(0) : "memory");
  SCB->SHP[10] = 0;
  return masked | core_seen.pendsv << 8;
}

// BASEPRI after BASEPRI_MAX writes of `value` over 0x40.
uint32_t probe_basepri_max(uint32_t value) {
  uint32_t result;
  __asm volatile("msr basepri, %1\n msr basepri_max, %2\n mrs %0, basepri\n msr basepri, %3"
                 : "=&r"(result)
                 : "r"(0x40), "r"(value), "r"(0));
  return result;
}

// FAULTMASK after an SVC whose handler sets it: the return clears it.
uint32_t probe_faultmask_after_return(void) {
  uint32_t faultmask;
  __asm volatile("svc #0\n mrs %0, faultmask" : "=r"(faultmask));
  return faultmask;
}

// Thread mode on the process stack takes PendSV: returns CONTROL after the
// return, and the thread's SP then in core_seen.pendsv_sp's place is checked by the test.
__attribute__((naked)) uint32_t probe_psp(void) {
  __asm volatile(
      "push {r4, lr}\n"
      "ldr r0, =core_process_stack + 256\n"
      "msr psp, r0\n"
      "movs r0, #2\n"
      "msr control, r0\n"
      "isb\n"
      "ldr r1, =0xE000ED04\n"
      "ldr r2, =0x10000000\n"
      "str r2, [r1]\n"
      "dsb\n"
      "isb\n"
      "mrs r0, control\n"
      "mov r4, sp\n"
      "movs r1, #0\n"
      "msr control, r1\n"
      "isb\n"
      "lsls r0, r0, #24\n"
      "ldr r1, =core_process_stack + 256\n"
      "subs r4, r4, r1\n"
      "orrs r0, r0, r4\n"  // CONTROL in bits 31..24, PSP after the return minus its start below
      "pop {r4, pc}\n");
}

// Sleeps in WFI until EXTI0 has been taken once.
uint32_t probe_wfi(void) {
  core_seen.irq = 0;
  while (!core_seen.irq) __asm volatile("wfi" ::: "memory");
  return core_seen.irq;
}

// WFI with PRIMASK set: the pending IRQ wakes the core, its entry waits for CPSIE.
uint32_t probe_wfi_masked(void) {
  core_seen.irq = 0;
  __asm volatile("cpsid i\n wfi" ::: "memory");
  const uint32_t masked = core_seen.irq;
  __asm volatile("cpsie i\n isb" ::: "memory");
  return masked | core_seen.irq << 8;
}

// SEV sets the event register, so the WFE after it returns at once; YIELD is a hint.
uint32_t probe_sev_wfe(void) {
  __asm volatile("sev\n wfe\n yield" ::: "memory");
  return 7;
}

// A WFE with the event register clear sleeps until EXTI0 is taken.
uint32_t probe_wfe(void) {
  core_seen.irq = 0;
  __asm volatile("sev\n wfe\n wfe" ::: "memory");
  return core_seen.irq;
}

// PendSV, at a priority below UsageFault's, taken through a vector without the Thumb bit.
uint32_t probe_even_vector(uint32_t fault_enables) {
  const uint32_t *flash = reinterpret_cast<const uint32_t *>(0x0800'0000u);
  for (int i = 0; i < 98; ++i) core_ram_vectors[i] = flash[i];
  core_ram_vectors[14] &= ~1u;
  SCB->SHP[10] = 0x80;
  SCB->SHCSR = fault_enables;
  SCB->VTOR = reinterpret_cast<uint32_t>(core_ram_vectors);
  core_fault_skip = 0;
  core_seen.pendsv = 0;
  pend_pendsv();
  SCB->VTOR = 0x0800'0000u;
  SCB->SHCSR = 0;
  SCB->SHP[10] = 0;
  return core_seen.pendsv;
}

uint32_t core_thumb_target(void) { return 0x55; }

// A BLX to a target without bit 0.
__attribute__((naked)) uint32_t probe_blx_even(void) {
  __asm volatile(
      "push {r4, lr}\n"
      "ldr r0, =core_thumb_target\n"
      "bics r0, r0, #1\n"
      "blx r0\n"
      "pop {r4, pc}\n");
}

// The faulting instruction is the third; the handler skips it.
__attribute__((naked)) uint32_t probe_data_fault(void) {
  __asm volatile(
      "movs r0, #1\n"
      "ldr r1, =0x60000000\n"
      "ldr r2, [r1]\n"
      "adds r0, r0, #2\n"
      "bx lr\n");
}

__attribute__((naked)) uint32_t probe_undefined(void) {
  __asm volatile(
      "movs r0, #1\n"
      "udf #0\n"
      "adds r0, r0, #2\n"
      "bx lr\n");
}

// VMOV S0, R0 with CPACR clear.
__attribute__((naked)) uint32_t probe_fpu_instruction(void) {
  __asm volatile(
      "movs r0, #1\n"
      ".inst.w 0xee000a10\n"
      "adds r0, r0, #2\n"
      "bx lr\n");
}

// n / d + 7; with the divide skipped, n + 7.
__attribute__((naked)) uint32_t probe_divide(uint32_t, uint32_t) {
  __asm volatile(
      "movs r3, #7\n"
      "udiv r0, r0, r1\n"
      "adds r0, r0, r3\n"
      "bx lr\n");
}

void probe_set_fault_enables(uint32_t shcsr) { SCB->SHCSR = shcsr; }

// A store the tests aim at a system register.
void probe_store(uint32_t addr, uint32_t value) { *reinterpret_cast<volatile uint32_t *>(addr) = value; }

// Unprivileged thread mode, then an SVC.
void probe_unprivileged(void) { __asm volatile("movs r0, #1\n msr control, r0\n isb\n svc #0" ::: "r0"); }

int main(void) {
  for (;;) {
  }
}

}  // extern "C"

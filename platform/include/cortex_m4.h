/* Register records of the Cortex-M4's core peripherals that the firmware
 * touches: the system control block and the interrupt controller. Compiles
 * as C and C++. */
#ifndef LARKSPUR_CORTEX_M4_H
#define LARKSPUR_CORTEX_M4_H

#include <stdint.h>

#include "stm32f4xx_regs.h"

typedef struct {
  volatile uint32_t ISER[8];
  uint32_t RESERVED0[24];
  volatile uint32_t ICER[8];
  uint32_t RESERVED1[24];
  volatile uint32_t ISPR[8];
  uint32_t RESERVED2[24];
  volatile uint32_t ICPR[8];
  uint32_t RESERVED3[24];
  volatile uint32_t IABR[8];
  uint32_t RESERVED4[56];
  volatile uint8_t IP[240];
} NVIC_Type;

typedef struct {
  volatile const uint32_t CPUID;
  volatile uint32_t ICSR;
  volatile uint32_t VTOR;
  volatile uint32_t AIRCR;
  volatile uint32_t SCR;
  volatile uint32_t CCR;
  volatile uint8_t SHP[12];
  volatile uint32_t SHCSR;
  volatile uint32_t CFSR;
  volatile uint32_t HFSR;
  volatile uint32_t DFSR;
  volatile uint32_t MMFAR;
  volatile uint32_t BFAR;
  volatile uint32_t AFSR;
  volatile const uint32_t PFR[2];
  volatile const uint32_t DFR;
  volatile const uint32_t ADR;
  volatile const uint32_t MMFR[4];
  volatile const uint32_t ISAR[5];
  uint32_t RESERVED0[5];
  volatile uint32_t CPACR;
} SCB_Type;

LK_OFFSET_IS(NVIC_Type, ISER, 0x000);
LK_OFFSET_IS(NVIC_Type, ICER, 0x080);
LK_OFFSET_IS(NVIC_Type, ISPR, 0x100);
LK_OFFSET_IS(NVIC_Type, ICPR, 0x180);
LK_OFFSET_IS(NVIC_Type, IABR, 0x200);
LK_OFFSET_IS(NVIC_Type, IP, 0x300);
LK_OFFSET_IS(SCB_Type, ICSR, 0x04);
LK_OFFSET_IS(SCB_Type, VTOR, 0x08);
LK_OFFSET_IS(SCB_Type, AIRCR, 0x0C);
LK_OFFSET_IS(SCB_Type, SHP, 0x18);
LK_OFFSET_IS(SCB_Type, SHCSR, 0x24);
LK_OFFSET_IS(SCB_Type, CPACR, 0x88);

#define SCS_BASE ((uint32_t)0xE000E000)
#define NVIC_BASE (SCS_BASE + 0x0100)
#define SCB_BASE (SCS_BASE + 0x0D00)

/* Priority bits the chip implements (the upper nibble of each priority byte). */
#define __NVIC_PRIO_BITS 4

#endif

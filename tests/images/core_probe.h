// What core_probe_image's handlers record in `core_seen`; the image and its
// test share this layout.
#pragma once

#include <stdint.h>

// PendSV's entries, its PSP, SP and EXC_RETURN; the fault handlers' exception
// number, CFSR, HFSR, BFAR and stacked PC and xPSR.
struct CoreSeen {
  uint32_t pendsv, pendsv_psp, pendsv_sp, pendsv_lr;
  uint32_t irq;
  uint32_t fault_exc, cfsr, hfsr, bfar, fault_pc, fault_xpsr;
};

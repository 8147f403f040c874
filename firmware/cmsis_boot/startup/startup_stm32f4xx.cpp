// Vector table, reset handler and main stack of the image.
#include <stdint.h>

extern "C" {

// Layout symbols of the linker script.
extern unsigned long _sidata;  // flash image of the initialised data
// The linker gives these symbols an address but no stored value of their own, so the code uses
// only their addresses. This one is where the initialised data lives in RAM.
extern unsigned long _sdata;
// One past the last initialised word, so equal start and end mean that there is nothing to copy.
extern unsigned long _edata;
// Start of the range to be zeroed, with _ebss one past its end. The stack lies in a section of its
// own and is not meant to fall inside this range, as the zeroing runs on that very stack.
extern unsigned long _sbss;
extern unsigned long _ebss;

int main(void);

// Declared with C linkage like everything here, because the alias attributes name their targets as
// plain strings and a mangled C++ name would not match.
void Default_Reset_Handler(void);
static void Default_Handler(void);

// The main stack: 2,048 bytes, alone in its section, neither copied nor cleared.
__attribute__((section(".co_stack"), aligned(8))) unsigned long pulStack[512];

// Gives each name the address of Default_Handler until another file defines a function of the same
// name, which then wins at link time without any change here. The name must match exactly and have
// C linkage: a misspelt handler still links, but the table keeps pointing to the default loop.
#define LK_WEAK_DEFAULT(name) void name(void) __attribute__((weak, alias("Default_Handler")))

// Weak as well, so a Reset_Handler defined elsewhere would replace this one and take over the
// copying and zeroing.
void Reset_Handler(void) __attribute__((weak, alias("Default_Reset_Handler")));
// The order of these declarations has no effect; only the position in g_pfnVectors ties a handler
// to its exception.
LK_WEAK_DEFAULT(NMI_Handler);
LK_WEAK_DEFAULT(HardFault_Handler);
LK_WEAK_DEFAULT(MemManage_Handler);
LK_WEAK_DEFAULT(BusFault_Handler);
LK_WEAK_DEFAULT(UsageFault_Handler);
LK_WEAK_DEFAULT(SVC_Handler);
LK_WEAK_DEFAULT(DebugMon_Handler);
LK_WEAK_DEFAULT(PendSV_Handler);
LK_WEAK_DEFAULT(SysTick_Handler);
// The device's own interrupts start here. WWDG is interrupt 0 and sits at index 16 of the table,
// after the sixteen entries of the core.
LK_WEAK_DEFAULT(WWDG_IRQHandler);
LK_WEAK_DEFAULT(PVD_IRQHandler);
LK_WEAK_DEFAULT(TAMP_STAMP_IRQHandler);
LK_WEAK_DEFAULT(RTC_WKUP_IRQHandler);
LK_WEAK_DEFAULT(FLASH_IRQHandler);
LK_WEAK_DEFAULT(RCC_IRQHandler);
LK_WEAK_DEFAULT(EXTI0_IRQHandler);
LK_WEAK_DEFAULT(EXTI1_IRQHandler);
LK_WEAK_DEFAULT(EXTI2_IRQHandler);
LK_WEAK_DEFAULT(EXTI3_IRQHandler);
LK_WEAK_DEFAULT(EXTI4_IRQHandler);
LK_WEAK_DEFAULT(DMA1_Stream0_IRQHandler);
LK_WEAK_DEFAULT(DMA1_Stream1_IRQHandler);
LK_WEAK_DEFAULT(DMA1_Stream2_IRQHandler);
LK_WEAK_DEFAULT(DMA1_Stream3_IRQHandler);
LK_WEAK_DEFAULT(DMA1_Stream4_IRQHandler);
LK_WEAK_DEFAULT(DMA1_Stream5_IRQHandler);
LK_WEAK_DEFAULT(DMA1_Stream6_IRQHandler);
LK_WEAK_DEFAULT(ADC_IRQHandler);
LK_WEAK_DEFAULT(CAN1_TX_IRQHandler);
LK_WEAK_DEFAULT(CAN1_RX0_IRQHandler);
LK_WEAK_DEFAULT(CAN1_RX1_IRQHandler);
LK_WEAK_DEFAULT(CAN1_SCE_IRQHandler);
LK_WEAK_DEFAULT(EXTI9_5_IRQHandler);
LK_WEAK_DEFAULT(TIM1_BRK_TIM9_IRQHandler);
LK_WEAK_DEFAULT(TIM1_UP_TIM10_IRQHandler);
LK_WEAK_DEFAULT(TIM1_TRG_COM_TIM11_IRQHandler);
LK_WEAK_DEFAULT(TIM1_CC_IRQHandler);
LK_WEAK_DEFAULT(TIM2_IRQHandler);
LK_WEAK_DEFAULT(TIM3_IRQHandler);
LK_WEAK_DEFAULT(TIM4_IRQHandler);
LK_WEAK_DEFAULT(I2C1_EV_IRQHandler);
LK_WEAK_DEFAULT(I2C1_ER_IRQHandler);
LK_WEAK_DEFAULT(I2C2_EV_IRQHandler);
LK_WEAK_DEFAULT(I2C2_ER_IRQHandler);
LK_WEAK_DEFAULT(SPI1_IRQHandler);
LK_WEAK_DEFAULT(SPI2_IRQHandler);
LK_WEAK_DEFAULT(USART1_IRQHandler);
LK_WEAK_DEFAULT(USART2_IRQHandler);
LK_WEAK_DEFAULT(USART3_IRQHandler);
LK_WEAK_DEFAULT(EXTI15_10_IRQHandler);
LK_WEAK_DEFAULT(RTC_Alarm_IRQHandler);
LK_WEAK_DEFAULT(OTG_FS_WKUP_IRQHandler);
LK_WEAK_DEFAULT(TIM8_BRK_TIM12_IRQHandler);
LK_WEAK_DEFAULT(TIM8_UP_TIM13_IRQHandler);
LK_WEAK_DEFAULT(TIM8_TRG_COM_TIM14_IRQHandler);
LK_WEAK_DEFAULT(TIM8_CC_IRQHandler);
// Interrupt 47, so index 63 of the table, the exception whose cycles the benchmark tallies.
// Without a definition of its own, the first such interrupt would end in the default loop.
LK_WEAK_DEFAULT(DMA1_Stream7_IRQHandler);
LK_WEAK_DEFAULT(FSMC_IRQHandler);
LK_WEAK_DEFAULT(SDIO_IRQHandler);
LK_WEAK_DEFAULT(TIM5_IRQHandler);
LK_WEAK_DEFAULT(SPI3_IRQHandler);
LK_WEAK_DEFAULT(UART4_IRQHandler);
LK_WEAK_DEFAULT(UART5_IRQHandler);
LK_WEAK_DEFAULT(TIM6_DAC_IRQHandler);
LK_WEAK_DEFAULT(TIM7_IRQHandler);
LK_WEAK_DEFAULT(DMA2_Stream0_IRQHandler);
LK_WEAK_DEFAULT(DMA2_Stream1_IRQHandler);
LK_WEAK_DEFAULT(DMA2_Stream2_IRQHandler);
LK_WEAK_DEFAULT(DMA2_Stream3_IRQHandler);
LK_WEAK_DEFAULT(DMA2_Stream4_IRQHandler);
LK_WEAK_DEFAULT(ETH_IRQHandler);
LK_WEAK_DEFAULT(ETH_WKUP_IRQHandler);
LK_WEAK_DEFAULT(CAN2_TX_IRQHandler);
LK_WEAK_DEFAULT(CAN2_RX0_IRQHandler);
LK_WEAK_DEFAULT(CAN2_RX1_IRQHandler);
LK_WEAK_DEFAULT(CAN2_SCE_IRQHandler);
LK_WEAK_DEFAULT(OTG_FS_IRQHandler);
LK_WEAK_DEFAULT(DMA2_Stream5_IRQHandler);
LK_WEAK_DEFAULT(DMA2_Stream6_IRQHandler);
LK_WEAK_DEFAULT(DMA2_Stream7_IRQHandler);
LK_WEAK_DEFAULT(USART6_IRQHandler);
LK_WEAK_DEFAULT(I2C3_EV_IRQHandler);
LK_WEAK_DEFAULT(I2C3_ER_IRQHandler);
LK_WEAK_DEFAULT(OTG_HS_EP1_OUT_IRQHandler);
LK_WEAK_DEFAULT(OTG_HS_EP1_IN_IRQHandler);
LK_WEAK_DEFAULT(OTG_HS_WKUP_IRQHandler);
LK_WEAK_DEFAULT(OTG_HS_IRQHandler);
LK_WEAK_DEFAULT(DCMI_IRQHandler);
LK_WEAK_DEFAULT(CRYP_IRQHandler);
LK_WEAK_DEFAULT(HASH_RNG_IRQHandler);
LK_WEAK_DEFAULT(FPU_IRQHandler);

// A plain function without arguments can serve as a handler, because the processor saves and
// restores the caller-saved registers itself. The table holds 16 core entries and 82 interrupts,
// 98 words. Null marks reserved positions, which must stay so that later entries keep their index.
// Word 0 is no function but the address just past pulStack, cast to fit: pushes lower the pointer
// before they store.
typedef void (*handler_t)(void);

// External linkage, so that the linker finds the table by name.
extern const handler_t g_pfnVectors[98];

// The processor fetches word 0 (initial stack pointer) and word 1 (reset) from
// the start of flash; the linker places this table there.
__attribute__((section(".isr_vector"), used)) const handler_t g_pfnVectors[98] = {
    reinterpret_cast<handler_t>(&pulStack[sizeof(pulStack) / sizeof(pulStack[0])]),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    WWDG_IRQHandler,
    PVD_IRQHandler,
    TAMP_STAMP_IRQHandler,
    RTC_WKUP_IRQHandler,
    FLASH_IRQHandler,
    RCC_IRQHandler,
    EXTI0_IRQHandler,
    EXTI1_IRQHandler,
    EXTI2_IRQHandler,
    EXTI3_IRQHandler,
    EXTI4_IRQHandler,
    DMA1_Stream0_IRQHandler,
    DMA1_Stream1_IRQHandler,
    DMA1_Stream2_IRQHandler,
    DMA1_Stream3_IRQHandler,
    DMA1_Stream4_IRQHandler,
    DMA1_Stream5_IRQHandler,
    DMA1_Stream6_IRQHandler,
    ADC_IRQHandler,
    CAN1_TX_IRQHandler,
    CAN1_RX0_IRQHandler,
    CAN1_RX1_IRQHandler,
    CAN1_SCE_IRQHandler,
    EXTI9_5_IRQHandler,
    TIM1_BRK_TIM9_IRQHandler,
    TIM1_UP_TIM10_IRQHandler,
    TIM1_TRG_COM_TIM11_IRQHandler,
    TIM1_CC_IRQHandler,
    TIM2_IRQHandler,
    TIM3_IRQHandler,
    TIM4_IRQHandler,
    I2C1_EV_IRQHandler,
    I2C1_ER_IRQHandler,
    I2C2_EV_IRQHandler,
    I2C2_ER_IRQHandler,
    SPI1_IRQHandler,
    SPI2_IRQHandler,
    USART1_IRQHandler,
    USART2_IRQHandler,
    USART3_IRQHandler,
    EXTI15_10_IRQHandler,
    RTC_Alarm_IRQHandler,
    OTG_FS_WKUP_IRQHandler,
    TIM8_BRK_TIM12_IRQHandler,
    TIM8_UP_TIM13_IRQHandler,
    TIM8_TRG_COM_TIM14_IRQHandler,
    TIM8_CC_IRQHandler,
    DMA1_Stream7_IRQHandler,
    FSMC_IRQHandler,
    SDIO_IRQHandler,
    TIM5_IRQHandler,
    SPI3_IRQHandler,
    UART4_IRQHandler,
    UART5_IRQHandler,
    TIM6_DAC_IRQHandler,
    TIM7_IRQHandler,
    DMA2_Stream0_IRQHandler,
    DMA2_Stream1_IRQHandler,
    DMA2_Stream2_IRQHandler,
    DMA2_Stream3_IRQHandler,
    DMA2_Stream4_IRQHandler,
    ETH_IRQHandler,
    ETH_WKUP_IRQHandler,
    CAN2_TX_IRQHandler,
    CAN2_RX0_IRQHandler,
    CAN2_RX1_IRQHandler,
    CAN2_SCE_IRQHandler,
    OTG_FS_IRQHandler,
    DMA2_Stream5_IRQHandler,
    DMA2_Stream6_IRQHandler,
    DMA2_Stream7_IRQHandler,
    USART6_IRQHandler,
    I2C3_EV_IRQHandler,
    I2C3_ER_IRQHandler,
    OTG_HS_EP1_OUT_IRQHandler,
    OTG_HS_EP1_IN_IRQHandler,
    OTG_HS_WKUP_IRQHandler,
    OTG_HS_IRQHandler,
    DCMI_IRQHandler,
    CRYP_IRQHandler,
    HASH_RNG_IRQHandler,
    FPU_IRQHandler,
};

// Copies the initialised data, zeroes the rest and enters main. The clock is
// still the internal oscillator here: main sets up the clock tree first.
void Default_Reset_Handler(void) {
  // Source in flash and destination in RAM advance together, one 32-bit word at a time, so 12
  // bytes of data take three rounds.
  unsigned long *pulSrc = &_sidata;
  unsigned long *pulDest = &_sdata;
  while (pulDest < &_edata) {
    *pulDest++ = *pulSrc++;
  }
  // Variables without an initial value have no image in flash; the language promises that they
  // start at zero, and this loop provides it.
  pulDest = &_sbss;
// The bound is tested before the first store, so an empty range writes nothing.
zero_loop:
  if (pulDest < &_ebss) {
    *pulDest++ = 0;
    goto zero_loop;
  }
  // Entered only after both loops, since until then global variables hold whatever was in RAM.
  // main ends in an endless loop and does not come back here.
  main();
}

// Every exception without a handler of its own ends here until the next reset.
static void Default_Handler(void) {
  // The exception stays active while this spins, so main does not resume and interrupts of the
  // same or lower priority stay blocked. All defaulted handlers share this address; the exception
  // number in the IPSR register tells them apart, for instance 3 for a hard fault or 63 for DMA1
  // stream 7.
  for (;;) {
  }
}

}  // extern "C"

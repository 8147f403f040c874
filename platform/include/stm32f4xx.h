/* Device header of the board's microcontroller: register records, their
 * addresses, the interrupt numbers and the peripheral library's common types.
 * Written from the reference manual's register maps; compiles as C and C++. */
#ifndef LARKSPUR_STM32F4XX_H
#define LARKSPUR_STM32F4XX_H

#include <stdint.h>

#ifdef __cplusplus
/* Each access to a member declared with this reaches the hardware as written; without it a loop
   polling a status flag could read the register once and never see it change. */
#define LK_IO volatile
/* C++ has static_assert as a keyword, while C11 has only _Static_assert built in, so the two
   branches differ in the keyword and nothing else. */
#define LK_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define LK_IO volatile
#define LK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#include <stddef.h>

/* Interrupt numbers: core exceptions negative, device interrupts 0..81. */
typedef enum {
  /* Core exceptions are numbered as their exception number minus 16: the NMI is exception 2, hence
     2 - 16 = -14. They have no bit in the NVIC's enable registers, so these values must not be
     used to index NVIC_Type arrays. */
  NonMaskableInt_IRQn = -14,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  /* From here on the number is the interrupt's place in the NVIC: bit n % 32 of ISER[n / 32]
     enables it and IP[n] holds its priority. DMA1_Stream7_IRQn, 47, is bit 15 of ISER[1] and byte
     IP[47]. */
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMP_STAMP_IRQn = 2,
  RTC_WKUP_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Stream0_IRQn = 11,
  DMA1_Stream1_IRQn = 12,
  DMA1_Stream2_IRQn = 13,
  DMA1_Stream3_IRQn = 14,
  DMA1_Stream4_IRQn = 15,
  DMA1_Stream5_IRQn = 16,
  DMA1_Stream6_IRQn = 17,
  ADC_IRQn = 18,
  CAN1_TX_IRQn = 19,
  CAN1_RX0_IRQn = 20,
  CAN1_RX1_IRQn = 21,
  CAN1_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM9_IRQn = 24,
  TIM1_UP_TIM10_IRQn = 25,
  TIM1_TRG_COM_TIM11_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  OTG_FS_WKUP_IRQn = 42,
  TIM8_BRK_TIM12_IRQn = 43,
  TIM8_UP_TIM13_IRQn = 44,
  TIM8_TRG_COM_TIM14_IRQn = 45,
  TIM8_CC_IRQn = 46,
  /* Stands apart from streams 0 to 6, which run from 11 to 17, so an IRQ number cannot be had by
     adding the stream number to DMA1_Stream0_IRQn: 11 + 7 = 18 is ADC_IRQn. */
  DMA1_Stream7_IRQn = 47,
  FSMC_IRQn = 48,
  SDIO_IRQn = 49,
  TIM5_IRQn = 50,
  SPI3_IRQn = 51,
  UART4_IRQn = 52,
  UART5_IRQn = 53,
  TIM6_DAC_IRQn = 54,
  TIM7_IRQn = 55,
  DMA2_Stream0_IRQn = 56,
  DMA2_Stream1_IRQn = 57,
  DMA2_Stream2_IRQn = 58,
  DMA2_Stream3_IRQn = 59,
  DMA2_Stream4_IRQn = 60,
  ETH_IRQn = 61,
  ETH_WKUP_IRQn = 62,
  CAN2_TX_IRQn = 63,
  CAN2_RX0_IRQn = 64,
  CAN2_RX1_IRQn = 65,
  CAN2_SCE_IRQn = 66,
  OTG_FS_IRQn = 67,
  /* DMA2 has a gap as well: streams 0 to 4 are 56 to 60, streams 5 to 7 are 68 to 70. */
  DMA2_Stream5_IRQn = 68,
  DMA2_Stream6_IRQn = 69,
  DMA2_Stream7_IRQn = 70,
  USART6_IRQn = 71,
  I2C3_EV_IRQn = 72,
  I2C3_ER_IRQn = 73,
  OTG_HS_EP1_OUT_IRQn = 74,
  OTG_HS_EP1_IN_IRQn = 75,
  OTG_HS_WKUP_IRQn = 76,
  OTG_HS_IRQn = 77,
  DCMI_IRQn = 78,
  CRYP_IRQn = 79,
  HASH_RNG_IRQn = 80,
  FPU_IRQn = 81
} IRQn_Type;

/* The peripheral library's common types. */
typedef enum { RESET = 0, SET = !RESET } FlagStatus, ITStatus;
typedef enum { DISABLE = 0, ENABLE = !DISABLE } FunctionalState;
/* Zero means failure here, the reverse of WAV_ERR_t, where 0 is WAV_OK; a bare truth test on a
   result therefore reads differently for the two types. */
typedef enum { ERROR = 0, SUCCESS = !ERROR } ErrorStatus;
typedef enum { Bit_RESET = 0, Bit_SET } BitAction;

/* ---- Register records ------------------------------------------------- */

typedef struct {
  /* Two bits for each pin, as in OSPEEDR and PUPDR, so pin 12 has bits 24 and 25; OTYPER has one
     bit for each pin. */
  LK_IO uint32_t MODER;
  LK_IO uint32_t OTYPER;
  LK_IO uint32_t OSPEEDR;
  LK_IO uint32_t PUPDR;
  LK_IO uint32_t IDR;
  LK_IO uint32_t ODR;
  /* A 1 written here drives its pin high and a 0 leaves its pin alone. One store thus changes
     chosen pins without reading ODR first, so an interrupt that changes other pins of the port
     cannot have its change overwritten. */
  LK_IO uint16_t BSRRL; /* set half of BSRR */
  LK_IO uint16_t BSRRH; /* reset half of BSRR */
  LK_IO uint32_t LCKR;
  /* Four bits for each pin, pins 0 to 7 in AFR[0] and 8 to 15 in AFR[1]. Pin 12 is found at AFR[12
     / 8], bits (12 % 8) * 4 = 16 to 19. */
  LK_IO uint32_t AFR[2];
} GPIO_TypeDef;

/* The RESERVED members fill address gaps between the register groups. Removing or resizing one
   would shift every register behind it, and code would then switch the wrong clock or reset
   without a compile error if the offsets were not asserted below. */
typedef struct {
  LK_IO uint32_t CR;
  LK_IO uint32_t PLLCFGR;
  LK_IO uint32_t CFGR;
  LK_IO uint32_t CIR;
  LK_IO uint32_t AHB1RSTR;
  LK_IO uint32_t AHB2RSTR;
  LK_IO uint32_t AHB3RSTR;
  uint32_t RESERVED0;
  LK_IO uint32_t APB1RSTR;
  LK_IO uint32_t APB2RSTR;
  uint32_t RESERVED1[2];
  LK_IO uint32_t AHB1ENR;
  LK_IO uint32_t AHB2ENR;
  LK_IO uint32_t AHB3ENR;
  uint32_t RESERVED2;
  LK_IO uint32_t APB1ENR;
  LK_IO uint32_t APB2ENR;
  uint32_t RESERVED3[2];
  LK_IO uint32_t AHB1LPENR;
  LK_IO uint32_t AHB2LPENR;
  LK_IO uint32_t AHB3LPENR;
  uint32_t RESERVED4;
  LK_IO uint32_t APB1LPENR;
  LK_IO uint32_t APB2LPENR;
  uint32_t RESERVED5[2];
  LK_IO uint32_t BDCR;
  LK_IO uint32_t CSR;
  uint32_t RESERVED6[2];
  LK_IO uint32_t SSCGR;
  LK_IO uint32_t PLLI2SCFGR;
} RCC_TypeDef;

typedef struct {
  LK_IO uint32_t ACR;
  LK_IO uint32_t KEYR;
  LK_IO uint32_t OPTKEYR;
  LK_IO uint32_t SR;
  LK_IO uint32_t CR;
  LK_IO uint32_t OPTCR;
} FLASH_TypeDef;

typedef struct {
  LK_IO uint32_t CR;
  LK_IO uint32_t CSR;
} PWR_TypeDef;

/* The registers are 16 bits wide but lie 4 bytes apart, so each is followed by a 16-bit filler. */
typedef struct {
  LK_IO uint16_t CR1;
  uint16_t RESERVED0;
  LK_IO uint16_t CR2;
  uint16_t RESERVED1;
  LK_IO uint16_t OAR1;
  uint16_t RESERVED2;
  LK_IO uint16_t OAR2;
  uint16_t RESERVED3;
  LK_IO uint16_t DR;
  uint16_t RESERVED4;
  /* Reading this register and then SR2 clears the ADDR flag. In master mode the transfer does not
     go on after the address byte until both reads have been made in that order. */
  LK_IO uint16_t SR1;
  uint16_t RESERVED5;
  LK_IO uint16_t SR2;
  uint16_t RESERVED6;
  LK_IO uint16_t CCR;
  uint16_t RESERVED7;
  LK_IO uint16_t TRISE;
  uint16_t RESERVED8;
} I2C_TypeDef;

typedef struct {
  LK_IO uint16_t CR1;
  uint16_t RESERVED0;
  LK_IO uint16_t CR2;
  uint16_t RESERVED1;
  LK_IO uint16_t SR;
  uint16_t RESERVED2;
  LK_IO uint16_t DR;
  uint16_t RESERVED3;
  LK_IO uint16_t CRCPR;
  uint16_t RESERVED4;
  LK_IO uint16_t RXCRCR;
  uint16_t RESERVED5;
  LK_IO uint16_t TXCRCR;
  uint16_t RESERVED6;
  LK_IO uint16_t I2SCFGR;
  uint16_t RESERVED7;
  LK_IO uint16_t I2SPR;
  uint16_t RESERVED8;
} SPI_TypeDef;

typedef struct {
  LK_IO uint32_t CR;
  /* Counts items, not bytes, and falls as the stream transfers. Only 16 bits count, so one run
     moves at most 65,535 items; with half-word items that is 131,070 bytes. */
  LK_IO uint32_t NDTR;
  LK_IO uint32_t PAR;
  LK_IO uint32_t M0AR;
  LK_IO uint32_t M1AR;
  LK_IO uint32_t FCR;
} DMA_Stream_TypeDef;

/* Flags of streams 0 to 3 are in the low pair of registers, those of streams 4 to 7 in the high
   pair. The stream records follow directly, from offset 0x10 on. */
typedef struct {
  LK_IO uint32_t LISR;
  LK_IO uint32_t HISR;
  LK_IO uint32_t LIFCR;
  LK_IO uint32_t HIFCR;
} DMA_TypeDef;

/* Stops the build when a member is not at its documented offset, and costs nothing at run time.
   The message is pasted from the arguments, for instance "GPIO_TypeDef.MODER offset". */
#define LK_OFFSET_IS(type, member, off) \
  LK_STATIC_ASSERT(offsetof(type, member) == (off), #type "." #member " offset")

LK_OFFSET_IS(GPIO_TypeDef, MODER, 0x00);
LK_OFFSET_IS(GPIO_TypeDef, OTYPER, 0x04);
LK_OFFSET_IS(GPIO_TypeDef, OSPEEDR, 0x08);
LK_OFFSET_IS(GPIO_TypeDef, PUPDR, 0x0C);
LK_OFFSET_IS(GPIO_TypeDef, IDR, 0x10);
LK_OFFSET_IS(GPIO_TypeDef, ODR, 0x14);
LK_OFFSET_IS(GPIO_TypeDef, BSRRL, 0x18);
LK_OFFSET_IS(GPIO_TypeDef, BSRRH, 0x1A);
LK_OFFSET_IS(GPIO_TypeDef, LCKR, 0x1C);
LK_OFFSET_IS(GPIO_TypeDef, AFR, 0x20);
/* AFR starts at 0x20 and takes two words, so the record must end at 0x28; this also catches
   members added behind the last one checked by offset. */
LK_STATIC_ASSERT(sizeof(GPIO_TypeDef) == 0x28, "GPIO_TypeDef size");

LK_OFFSET_IS(RCC_TypeDef, CR, 0x00);
LK_OFFSET_IS(RCC_TypeDef, PLLCFGR, 0x04);
LK_OFFSET_IS(RCC_TypeDef, CFGR, 0x08);
LK_OFFSET_IS(RCC_TypeDef, CIR, 0x0C);
LK_OFFSET_IS(RCC_TypeDef, AHB1RSTR, 0x10);
LK_OFFSET_IS(RCC_TypeDef, APB1RSTR, 0x20);
LK_OFFSET_IS(RCC_TypeDef, APB2RSTR, 0x24);
LK_OFFSET_IS(RCC_TypeDef, AHB1ENR, 0x30);
LK_OFFSET_IS(RCC_TypeDef, APB1ENR, 0x40);
LK_OFFSET_IS(RCC_TypeDef, APB2ENR, 0x44);
LK_OFFSET_IS(RCC_TypeDef, AHB1LPENR, 0x50);
LK_OFFSET_IS(RCC_TypeDef, APB1LPENR, 0x60);
LK_OFFSET_IS(RCC_TypeDef, BDCR, 0x70);
LK_OFFSET_IS(RCC_TypeDef, CSR, 0x74);
LK_OFFSET_IS(RCC_TypeDef, SSCGR, 0x80);
LK_OFFSET_IS(RCC_TypeDef, PLLI2SCFGR, 0x84);

LK_OFFSET_IS(FLASH_TypeDef, ACR, 0x00);
LK_OFFSET_IS(FLASH_TypeDef, OPTCR, 0x14);
LK_OFFSET_IS(PWR_TypeDef, CR, 0x00);
LK_OFFSET_IS(PWR_TypeDef, CSR, 0x04);

LK_OFFSET_IS(I2C_TypeDef, CR1, 0x00);
LK_OFFSET_IS(I2C_TypeDef, CR2, 0x04);
LK_OFFSET_IS(I2C_TypeDef, OAR1, 0x08);
LK_OFFSET_IS(I2C_TypeDef, OAR2, 0x0C);
LK_OFFSET_IS(I2C_TypeDef, DR, 0x10);
LK_OFFSET_IS(I2C_TypeDef, SR1, 0x14);
LK_OFFSET_IS(I2C_TypeDef, SR2, 0x18);
LK_OFFSET_IS(I2C_TypeDef, CCR, 0x1C);
LK_OFFSET_IS(I2C_TypeDef, TRISE, 0x20);

LK_OFFSET_IS(SPI_TypeDef, CR1, 0x00);
LK_OFFSET_IS(SPI_TypeDef, CR2, 0x04);
LK_OFFSET_IS(SPI_TypeDef, SR, 0x08);
LK_OFFSET_IS(SPI_TypeDef, DR, 0x0C);
LK_OFFSET_IS(SPI_TypeDef, CRCPR, 0x10);
LK_OFFSET_IS(SPI_TypeDef, I2SCFGR, 0x1C);
LK_OFFSET_IS(SPI_TypeDef, I2SPR, 0x20);

LK_OFFSET_IS(DMA_Stream_TypeDef, CR, 0x00);
LK_OFFSET_IS(DMA_Stream_TypeDef, NDTR, 0x04);
LK_OFFSET_IS(DMA_Stream_TypeDef, PAR, 0x08);
LK_OFFSET_IS(DMA_Stream_TypeDef, M0AR, 0x0C);
LK_OFFSET_IS(DMA_Stream_TypeDef, M1AR, 0x10);
LK_OFFSET_IS(DMA_Stream_TypeDef, FCR, 0x14);
LK_STATIC_ASSERT(sizeof(DMA_Stream_TypeDef) == 0x18, "DMA_Stream_TypeDef size");
LK_OFFSET_IS(DMA_TypeDef, LISR, 0x00);
LK_OFFSET_IS(DMA_TypeDef, HISR, 0x04);
LK_OFFSET_IS(DMA_TypeDef, LIFCR, 0x08);
LK_OFFSET_IS(DMA_TypeDef, HIFCR, 0x0C);

/* ---- Memory map ------------------------------------------------------- */

#define FLASH_BASE ((uint32_t)0x08000000)
#define SRAM_BASE ((uint32_t)0x20000000)
#define PERIPH_BASE ((uint32_t)0x40000000)
#define APB1PERIPH_BASE PERIPH_BASE
#define AHB1PERIPH_BASE (PERIPH_BASE + 0x00020000)

#define SPI3_BASE (APB1PERIPH_BASE + 0x3C00)
#define I2C1_BASE (APB1PERIPH_BASE + 0x5400)
#define PWR_BASE (APB1PERIPH_BASE + 0x7000)
#define GPIOA_BASE (AHB1PERIPH_BASE + 0x0000)
#define GPIOB_BASE (AHB1PERIPH_BASE + 0x0400)
#define GPIOC_BASE (AHB1PERIPH_BASE + 0x0800)
#define GPIOD_BASE (AHB1PERIPH_BASE + 0x0C00)
#define RCC_BASE (AHB1PERIPH_BASE + 0x3800)
/* The flash controller's registers, not the flash memory itself, which starts at FLASH_BASE. */
#define FLASH_R_BASE (AHB1PERIPH_BASE + 0x3C00)
#define DMA1_BASE (AHB1PERIPH_BASE + 0x6000)
/* Stream records start 0x10 behind the DMA base, after the four flag registers, and are 0x18 bytes
   each: 0x40026000 + 0x10 + 0xA8 = 0x400260B8. */
#define DMA1_Stream7_BASE (DMA1_BASE + 0x10 + 0x18 * 7)

/* From here on the integer addresses become typed pointers, so that SPI3->DR is an access to the
   register at 0x4000300C + 0xC00 = 0x40003C0C. */
#define SPI3 ((SPI_TypeDef *)SPI3_BASE)
#define I2C1 ((I2C_TypeDef *)I2C1_BASE)
#define PWR ((PWR_TypeDef *)PWR_BASE)
#define GPIOA ((GPIO_TypeDef *)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef *)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef *)GPIOC_BASE)
#define GPIOD ((GPIO_TypeDef *)GPIOD_BASE)
#define RCC ((RCC_TypeDef *)RCC_BASE)
#define FLASH ((FLASH_TypeDef *)FLASH_R_BASE)
#define DMA1 ((DMA_TypeDef *)DMA1_BASE)
#define DMA1_Stream7 ((DMA_Stream_TypeDef *)DMA1_Stream7_BASE)

#include "cortex_m4.h"

#endif

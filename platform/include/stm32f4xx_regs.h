/* Register map of the board's microcontroller: the register records, their
 * offsets and the peripherals' base addresses, written from the reference
 * manual. The firmware reaches the registers through them (stm32f4xx.h) and
 * the virtual board's models decode the same offsets. Compiles as C and C++. */
#ifndef LARKSPUR_STM32F4XX_REGS_H
#define LARKSPUR_STM32F4XX_REGS_H

#include <stddef.h>
#include <stdint.h>

/* Volatile keeps register accesses in order among themselves, but not against accesses to ordinary
   memory, such as filling a buffer before a DMA stream is started. */
#define LK_IO volatile
#ifdef __cplusplus
/* The message is passed in both languages because C++11 and C11 accept only the form with two
   arguments. */
#define LK_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define LK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ---- Register records ------------------------------------------------- */

typedef struct {
  LK_IO uint32_t MODER;
  LK_IO uint32_t OTYPER;
  LK_IO uint32_t OSPEEDR;
  LK_IO uint32_t PUPDR;
  LK_IO uint32_t IDR;
  LK_IO uint32_t ODR;
  /* The two halves together fill the word at 0x18, the low half at the lower address, so LCKR
     still falls on 0x1C. */
  LK_IO uint16_t BSRRL; /* set half of BSRR */
  LK_IO uint16_t BSRRH; /* reset half of BSRR */
  LK_IO uint32_t LCKR;
  LK_IO uint32_t AFR[2];
} GPIO_TypeDef;

typedef struct {
  LK_IO uint32_t CR;
  LK_IO uint32_t PLLCFGR;
  LK_IO uint32_t CFGR;
  LK_IO uint32_t CIR;
  LK_IO uint32_t AHB1RSTR;
  LK_IO uint32_t AHB2RSTR;
  LK_IO uint32_t AHB3RSTR;
  /* Fills the word at 0x1C, between AHB3RSTR at 0x18 and APB1RSTR at 0x20. */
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

/* With a filler behind every register, the register at index k lies at 4 * k: TRISE, index 8, is
   at 0x20. */
typedef struct {
  LK_IO uint16_t CR1;
  uint16_t RESERVED0;
  LK_IO uint16_t CR2;
  uint16_t RESERVED1;
  LK_IO uint16_t OAR1;
  uint16_t RESERVED2;
  LK_IO uint16_t OAR2;
  uint16_t RESERVED3;
  /* Reading a received byte here also clears RXNE, so an extra read, even from a debugger, can
     lose data or upset the transfer's sequence. */
  LK_IO uint16_t DR;
  uint16_t RESERVED4;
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
  /* Bit 0 enables the stream, and the stream's other settings may be changed only while it reads
     0. After it is cleared it can still read 1 until the transfer under way has ended, so code has
     to wait for the 0. */
  LK_IO uint32_t CR;
  LK_IO uint32_t NDTR;
  LK_IO uint32_t PAR;
  LK_IO uint32_t M0AR;
  LK_IO uint32_t M1AR;
  LK_IO uint32_t FCR;
} DMA_Stream_TypeDef;

typedef struct {
  LK_IO uint32_t LISR;
  LK_IO uint32_t HISR;
  /* Writing a 1 clears the matching flag in LISR, and zeros have no effect; HIFCR does the same
     for HISR. A plain store of the mask is enough. */
  LK_IO uint32_t LIFCR;
  LK_IO uint32_t HIFCR;
} DMA_TypeDef;

/* cortex_m4.h checks its own records with this macro, so the definition has to come before the
   include at the end. */
#define LK_OFFSET_IS(type, member, off) LK_STATIC_ASSERT(offsetof(type, member) == (off), #type "." #member " offset")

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
/* DMA1_Stream7_BASE steps over seven records with a literal 0x18, which is right only while the
   record has this size. */
LK_STATIC_ASSERT(sizeof(DMA_Stream_TypeDef) == 0x18, "DMA_Stream_TypeDef size");
LK_OFFSET_IS(DMA_TypeDef, LISR, 0x00);
/* Holds the flags of stream 7. DMA_FLAG_TCIF7, 0x28000000, without its register marker 0x20000000
   leaves 0x08000000, which is bit 27 here. */
LK_OFFSET_IS(DMA_TypeDef, HISR, 0x04);
LK_OFFSET_IS(DMA_TypeDef, LIFCR, 0x08);
LK_OFFSET_IS(DMA_TypeDef, HIFCR, 0x0C);

/* ---- Memory map ------------------------------------------------------- */

#define FLASH_BASE ((uint32_t)0x08000000)
#define SRAM_BASE ((uint32_t)0x20000000)
#define PERIPH_BASE ((uint32_t)0x40000000)
#define APB1PERIPH_BASE PERIPH_BASE
/* The AHB1 peripherals start at 0x40020000, which puts RCC_BASE at 0x40023800. */
#define AHB1PERIPH_BASE (PERIPH_BASE + 0x00020000)

/* The peripheral addresses stay plain integers in this map; the typed pointers to them are defined
   in stm32f4xx.h. */
#define SPI3_BASE (APB1PERIPH_BASE + 0x3C00)
#define I2C1_BASE (APB1PERIPH_BASE + 0x5400)
#define PWR_BASE (APB1PERIPH_BASE + 0x7000)
#define GPIOA_BASE (AHB1PERIPH_BASE + 0x0000)
#define GPIOB_BASE (AHB1PERIPH_BASE + 0x0400)
#define GPIOC_BASE (AHB1PERIPH_BASE + 0x0800)
#define GPIOD_BASE (AHB1PERIPH_BASE + 0x0C00)
#define RCC_BASE (AHB1PERIPH_BASE + 0x3800)
#define FLASH_R_BASE (AHB1PERIPH_BASE + 0x3C00)
#define DMA1_BASE (AHB1PERIPH_BASE + 0x6000)
#define DMA1_Stream7_BASE (DMA1_BASE + 0x10 + 0x18 * 7)

#include "cortex_m4.h"

#endif

// The chip's and the codec's registers that the tests name: addresses,
// offsets, bits and reset values as the reference manual and the codec's
// datasheet give them. They are written here and not taken from the device
// header or the models, so that the tests check both.
#pragma once

#include <cstdint>

namespace larkspur_test {

namespace rcc {
constexpr uint32_t kBase = 0x4002'3800;
constexpr uint32_t CR = 0x00, PLLCFGR = 0x04, CFGR = 0x08, CIR = 0x0C, AHB1RSTR = 0x10, APB1RSTR = 0x20, AHB1ENR = 0x30,
                   APB1ENR = 0x40, PLLI2SCFGR = 0x84;
// CR
constexpr uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSEON = 1u << 16, HSERDY = 1u << 17, HSEBYP = 1u << 18,
                   CSSON = 1u << 19, PLLON = 1u << 24, PLLRDY = 1u << 25, PLLI2SON = 1u << 26, PLLI2SRDY = 1u << 27;
// PLLCFGR: PLLM in bits 5:0; PLLSRC set takes the crystal
constexpr uint32_t PLLM = 0x3Fu << 0, PLLSRC = 1u << 22;
// CFGR
constexpr uint32_t I2SSRC = 1u << 23;
// PLLI2SCFGR: PLLI2SN in bits 14:6, PLLI2SR in bits 30:28
constexpr uint32_t PLLI2SN(uint32_t n) { return n << 6; }
constexpr uint32_t PLLI2SR(uint32_t r) { return r << 28; }
// AHB1ENR and AHB1RSTR
constexpr uint32_t GPIOAEN = 1u << 0, GPIOBEN = 1u << 1, GPIOCEN = 1u << 2, GPIODEN = 1u << 3, DMA1EN = 1u << 21;
// APB1ENR and APB1RSTR
constexpr uint32_t SPI3EN = 1u << 15, I2C1EN = 1u << 21, PWREN = 1u << 28;
// Reset values.
constexpr uint32_t kPllcfgrReset = 0x2400'3010;
}  // namespace rcc

namespace pwr {
constexpr uint32_t kBase = 0x4000'7000;
constexpr uint32_t CR = 0x00;
constexpr uint32_t VOS = 1u << 14;  // CR: regulator scale 1
}  // namespace pwr

namespace flash {
constexpr uint32_t kMemory = 0x0800'0000;  // the flash memory itself
constexpr uint32_t kBase = 0x4002'3C00;    // its interface's registers
constexpr uint32_t ACR = 0x00;
}  // namespace flash

namespace gpio {
constexpr uint32_t base(char port) { return 0x4002'0000 + 0x400u * static_cast<uint32_t>(port - 'A'); }
constexpr uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10, ODR = 0x14, BSRRL = 0x18,
                   BSRRH = 0x1A, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24;
constexpr uint32_t kPorts = 0x4002'0000, kPortsEnd = 0x4002'2400;  // ports A to I
// MODER's two bits a pin.
constexpr uint32_t kInput = 0, kOutput = 1, kAlternate = 2, kAnalog = 3;
}  // namespace gpio

namespace i2c1 {
constexpr uint32_t kBase = 0x4000'5400;
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, OAR1 = 0x08, OAR2 = 0x0C, DR = 0x10, SR1 = 0x14, SR2 = 0x18, CCR = 0x1C,
                   TRISE = 0x20;
// OAR1: bit 14, which software keeps at 1
constexpr uint32_t OAR1_BIT14 = 1u << 14;
// CR1
constexpr uint32_t PE = 1u << 0, START = 1u << 8, STOP = 1u << 9, ACK = 1u << 10, SWRST = 1u << 15;
// SR1
constexpr uint32_t SB = 1u << 0, ADDR = 1u << 1, BTF = 1u << 2, RXNE = 1u << 6, TXE = 1u << 7, AF = 1u << 10;
// SR2
constexpr uint32_t MSL = 1u << 0, BUSY = 1u << 1, TRA = 1u << 2;
}  // namespace i2c1

namespace spi3 {
constexpr uint32_t kBase = 0x4000'3C00;
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, SR = 0x08, DR = 0x0C, CRCPR = 0x10, RXCRCR = 0x14, TXCRCR = 0x18,
                   I2SCFGR = 0x1C, I2SPR = 0x20;
// CR2
constexpr uint32_t TXDMAEN = 1u << 1, TXEIE = 1u << 7;
// SR
constexpr uint32_t TXE = 1u << 1, UDR = 1u << 3, BSY = 1u << 7;
// I2SCFGR
constexpr uint32_t I2SE = 1u << 10, I2SMOD = 1u << 11;
// I2SPR
constexpr uint32_t ODD = 1u << 8, MCKOE = 1u << 9;
}  // namespace spi3

namespace dma1 {
constexpr uint32_t kBase = 0x4002'6000, kEnd = 0x4002'6400;  // its 1 KiB block
constexpr uint32_t LISR = 0x00, HISR = 0x04, LIFCR = 0x08, HIFCR = 0x0C;
// Stream n's registers, from kBase + stream(n).
constexpr uint32_t stream(unsigned n) { return 0x10 + 0x18 * n; }
constexpr uint32_t SxCR = 0x00, SxNDTR = 0x04, SxPAR = 0x08, SxM0AR = 0x0C, SxM1AR = 0x10, SxFCR = 0x14;
// SxCR
constexpr uint32_t EN = 1u << 0, DMEIE = 1u << 1, TEIE = 1u << 2, HTIE = 1u << 3, TCIE = 1u << 4, CIRC = 1u << 8,
                   PINC = 1u << 9, MINC = 1u << 10;
// SxCR's fields: DIR (bits 7:6) memory to peripheral, PSIZE (12:11) and MSIZE (14:13) half-words
constexpr uint32_t DIR_M2P = 1u << 6, PSIZE_16 = 1u << 11, MSIZE_16 = 1u << 13;
// PL in bits 17:16, PBURST in 22:21, MBURST in 24:23 (1: bursts of four), CHSEL in 27:25
constexpr uint32_t PL(uint32_t p) { return p << 16; }
constexpr uint32_t PBURST(uint32_t b) { return b << 21; }
constexpr uint32_t MBURST(uint32_t b) { return b << 23; }
constexpr uint32_t CHSEL(uint32_t c) { return c << 25; }
// SxFCR: FTH in bits 1:0 (3: full), FS in 5:3 (4: empty)
constexpr uint32_t DMDIS = 1u << 2, FEIE = 1u << 7;
constexpr uint32_t FTH(uint32_t t) { return t << 0; }
constexpr uint32_t FS(uint32_t s) { return s << 3; }
constexpr uint32_t kSxFcrReset = 0x21;
// Stream 7, which serves SPI3's transmitter on channel 0, and its flags in HISR.
constexpr uint32_t kStream7 = kBase + stream(7);
constexpr uint32_t FEIF7 = 1u << 22, DMEIF7 = 1u << 24, TEIF7 = 1u << 25, HTIF7 = 1u << 26, TCIF7 = 1u << 27;
constexpr uint32_t kStream7Flags = FEIF7 | DMEIF7 | TEIF7 | HTIF7 | TCIF7;
constexpr int kStream7Irq = 47;
}  // namespace dma1

// The core's registers, at their fixed addresses in the private peripheral
// bus from kPrivatePeripheralBus on.
constexpr uint32_t kPrivatePeripheralBus = 0xE000'0000;
namespace nvic {
constexpr uint32_t ISER = 0xE000'E100, ICER = 0xE000'E180, ISPR = 0xE000'E200, ICPR = 0xE000'E280, IABR = 0xE000'E300,
                   IPR = 0xE000'E400;  // a word per 32 IRQs; IPR a byte per IRQ
}  // namespace nvic
namespace scb {
constexpr uint32_t CPUID = 0xE000'ED00, ICSR = 0xE000'ED04, VTOR = 0xE000'ED08, AIRCR = 0xE000'ED0C, SCR = 0xE000'ED10,
                   CCR = 0xE000'ED14, SHCSR = 0xE000'ED24, CFSR = 0xE000'ED28, HFSR = 0xE000'ED2C, CPACR = 0xE000'ED88;
// ICSR
constexpr uint32_t PENDSTSET = 1u << 26, PENDSVSET = 1u << 28, NMIPENDSET = 1u << 31;
// AIRCR: the key its writes carry, PRIGROUP in bits 10:8
constexpr uint32_t VECTKEY = 0x05FA'0000;
constexpr uint32_t PRIGROUP(uint32_t g) { return g << 8; }
// SCR
constexpr uint32_t SLEEPDEEP = 1u << 2;
// CCR
constexpr uint32_t UNALIGN_TRP = 1u << 3, DIV_0_TRP = 1u << 4, STKALIGN = 1u << 9;
// SHCSR
constexpr uint32_t BUSFAULTENA = 1u << 17, USGFAULTENA = 1u << 18;
// CFSR
constexpr uint32_t PRECISERR = 1u << 9, BFARVALID = 1u << 15, UNDEFINSTR = 1u << 16, INVSTATE = 1u << 17,
                   NOCP = 1u << 19, DIVBYZERO = 1u << 25;
// HFSR
constexpr uint32_t FORCED = 1u << 30;
// CPACR: CP10 and CP11 full access
constexpr uint32_t CP10_CP11_FULL = 0xFu << 20;
}  // namespace scb

namespace cs43l22 {
constexpr uint8_t kBusAddress = 0x94;   // 7-bit 0x4A, write direction
constexpr uint8_t kChipIdRevB1 = 0xE3;  // register 0x01: chip id 11100, revision B1

struct Register {
  uint8_t map;    // the map byte that names it
  uint8_t reset;  // its value after a reset
};
constexpr Register kChipId{0x01, kChipIdRevB1}, kPowerCtl1{0x02, 0x01}, kPowerCtl2{0x04, 0x05},
    kClockingCtl{0x05, 0xA0}, kInterfaceCtl1{0x06, 0x00}, kAnalogZcSr{0x0A, 0xA5}, kMiscCtl{0x0E, 0x02},
    kPcmAVol{0x1A, 0x00}, kPcmBVol{0x1B, 0x00}, kToneCtl{0x1F, 0x88}, kMasterAVol{0x20, 0x00}, kMasterBVol{0x21, 0x00},
    kLimiterCtl1{0x27, 0x00};
constexpr uint8_t kAutoIncrement = 0x80;  // in the map byte
}  // namespace cs43l22

}  // namespace larkspur_test

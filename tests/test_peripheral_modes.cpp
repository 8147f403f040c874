// The peripherals' modes: each mode a probe sets up is either modelled as the
// reference manual has it or stops the run with an error that names the
// register, its value and the mode.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "firmware.h"
#include "hex.h"
#include "periph_probe.h"
#include "registers.h"
#include "vboard/board.h"
#include "vboard/report.h"

using larkspur_test::hex;
using vboard::Board;

namespace {

namespace cs43l22 = larkspur_test::cs43l22;
namespace dma1 = larkspur_test::dma1;

struct Case {
  const char *name;
  PeriphProbe probe;
  // The error that stops the run; empty where the mode is modelled.
  const char *refusal;
  // What the probe's result and the board show of a modelled mode (the
  // result is 0 for a refused one).
  std::function<void(Board &, uint32_t)> held;
};

const Case kCases[] = {
    {"Circular", kCircular, "DMA1 stream 7: circular mode (CR.CIRC in CR 0x00002D41) is not modelled", {}},
    {"DoubleBuffer", kDoubleBuffer, "DMA1 stream 7: double-buffer mode (CR.DBM in CR 0x00042C41) is not modelled", {}},
    {"Fifo", kFifo, "DMA1 stream 7: FIFO mode (FCR.DMDIS in FCR 0x00000025) is not modelled", {}},
    {"MemoryToMemory",
     kMemoryToMemory,
     "DMA1 stream 7: memory-to-memory transfers (CR.DIR = 2 in CR 0x00000C81) are not available on DMA1",
     {}},
    {"PeripheralToMemory",
     kPeripheralToMemory,
     "DMA1 stream 7: peripheral-to-memory transfers (CR.DIR = 0 in CR 0x00000C01) are not modelled",
     {}},
    {"OtherStream",
     kOtherStream,
     "DMA1 stream 5: channel 0 (CR.CHSEL in CR 0x00002C41) has no modelled peripheral request on this stream",
     {}},
    {"OtherChannel",
     kOtherChannel,
     "DMA1 stream 7: channel 1 (CR.CHSEL in CR 0x02002C41) has no modelled peripheral request on this stream",
     {}},
    {"EnableWithTcifSet",
     kEnableWithTcifSet,
     "DMA1 stream 7: EN set while TCIF7 is still set in HISR (the event flags must be cleared before the stream is "
     "enabled)",
     {}},
    // The driver leaves HTIF set from chunk to chunk.
    {"EnableWithHtifSet", kEnableWithHtifSet, "",
     [](Board &b, uint32_t r) {
       EXPECT_EQ(r, 0x10000u) << "the second chunk ran to its end";
       EXPECT_EQ(b.dma1().transfer_complete_events(7), 2u);
     }},
    // EN reads 1 until the sample just taken has gone; then TCIF, with the rest left in NDTR.
    {"DisableWaitsForTheItemInFlight", kDisableWaitsForTheItemInFlight, "",
     [](Board &, uint32_t r) {
       EXPECT_GT(r & 0xFFFF, 0u) << "polls while EN read 1";
       EXPECT_EQ((r >> 16) & 0x7FFF, 3u) << "NDTR";
       EXPECT_TRUE(r & (1u << 31)) << "TCIF7";
     }},
    // In direct mode MSIZE follows PSIZE and the bursts are single.
    {"DirectModeForcesSizes", kDirectModeForcesSizes, "",
     [](Board &, uint32_t r) {
       EXPECT_EQ(r, dma1::DIR_M2P | dma1::MINC | dma1::PSIZE_16 | dma1::MSIZE_16 | dma1::EN);
     }},
    {"SpiMode", kSpiMode, "SPI3: SPI mode (CR1.SPE in CR1 0x0044) is not modelled", {}},
    {"I2sSlave", kI2sSlave, "SPI3: I2S slave transmit (I2SCFGR.I2SCFG = 0 in I2SCFGR 0x0C00) is not modelled", {}},
    {"I2s24Bit", kI2s24Bit, "SPI3: I2S data length 24 (I2SCFGR.DATLEN = 1 in I2SCFGR 0x0E02) is not modelled", {}},
    {"I2sPcm", kI2sPcm, "SPI3: the PCM standard (I2SCFGR.I2SSTD = 3 in I2SCFGR 0x0E30) is not modelled", {}},
    {"I2sTxeInterrupt", kI2sTxeInterrupt, "SPI3: the TXE interrupt (CR2.TXEIE in CR2 0x0080) is not modelled", {}},
    {"Smbus", kSmbus, "I2C1: SMBus mode (CR1.SMBUS in CR1 0x0002) is not modelled", {}},
    {"GeneralCall", kGeneralCall, "I2C1: the slave's general call (CR1.ENGC in CR1 0x0040) is not modelled", {}},
    {"I2cEventInterrupt",
     kI2cEventInterrupt,
     "I2C1: the event interrupt (CR2.ITEVTEN in CR2 0x022A) is not modelled",
     {}},
    {"TooFewWaitStates",
     kTooFewWaitStates,
     "RCC: HCLK rises to 168000000 Hz, which needs 5 flash wait states; FLASH ACR.LATENCY is 4 (ACR 0x00000004)",
     {}},
    {"EnoughWaitStates", kEnoughWaitStates, "",
     [](Board &b, uint32_t) { EXPECT_EQ(b.rcc().clocks().hclk_hz, 168'000'000u); }},
    // PD4's output bit high on an input: the chip stays in reset and does not answer.
    {"ResetLineAnInput", kResetLineAnInput, "",
     [](Board &b, uint32_t r) {
       EXPECT_TRUE(r & 0x8000) << "the read while PD4 is an input fails: " << hex(r);
       EXPECT_EQ(r >> 16, cs43l22::kChipIdRevB1) << "chip id once PD4 drives high";
       EXPECT_FALSE(b.codec().in_reset());
     }},
    {"NoMasterClock", kNoMasterClock,
     "CS43L22: no master clock reaches the codec while I2S3 sends frames (PC7 mode 2 AF0, I2SPR 0x0206; needs AF6 and "
     "I2SPR.MCKOE)",
     [](Board &b, uint32_t) {
       EXPECT_FALSE(b.codec().clocked());
       EXPECT_TRUE(b.codec().powered());
     }},
    {"MasterClockOutputOff",
     kMasterClockOutputOff,
     "CS43L22: no master clock reaches the codec while I2S3 sends frames (PC7 mode 2 AF6, I2SPR 0x0006; needs AF6 and "
     "I2SPR.MCKOE)",
     {}},
    {"CodecMaster",
     kCodecMaster,
     "CS43L22: Interface Control 1 (0x06) 0x84 makes the codec master (M/S) of a master I2S3",
     {}},
    {"CodecLeftJustified",
     kCodecLeftJustified,
     "CS43L22: Interface Control 1 (0x06) 0x00 reads left-justified data (DACDIF 0) from I2S3's Philips frames",
     {}},
    {"CodecDsp",
     kCodecDsp,
     "CS43L22: Interface Control 1 (0x06) 0x14 selects DSP mode against I2S3's Philips frames",
     {}},
    // The image's own settings: 0x05 <- 0x81, 0x06 <- 0x04 against a master, Philips, 16-bit I2S3 with MCLK.
    {"ImageInterface", kImageInterface, "",
     [](Board &b, uint32_t r) {
       EXPECT_EQ(r, 0u) << "the tone control write";
       EXPECT_TRUE(b.codec().clocked());
       EXPECT_TRUE(b.spi3().transmitting());
       EXPECT_EQ(b.codec().unmodelled_settings(), (std::map<uint8_t, uint8_t>{{cs43l22::kToneCtl.map, 0x0F}}));
       EXPECT_EQ(vboard::report_json(b)["codec"]["unmodelled_settings"], (nlohmann::json{{"0x1F", "0x0F"}}));
     }},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class PeripheralMode : public ::testing::TestWithParam<Case> {
 protected:
  Board board{larkspur_test::image_path("tests/images/periph_probe_image.elf")};
};

TEST_P(PeripheralMode, IsModelledOrRefused) {
  const Case &c = GetParam();
  ASSERT_EQ(board.run_to("periph_probe_idle", 0.1), vboard::Stop::kCondition);
  const std::optional<uint32_t> r = board.try_call("periph_probe", {c.probe}, 1.0);
  std::string errors;
  for (const auto &e : board.errors()) errors += e + "\n";
  if (*c.refusal) {
    EXPECT_FALSE(r) << "the probe returned";
    ASSERT_FALSE(board.errors().empty());
    EXPECT_EQ(board.errors().front().substr(0, board.errors().front().find(" at ")), c.refusal) << errors;
    if (c.held) c.held(board, 0);
  } else {
    ASSERT_TRUE(r) << errors;
    EXPECT_TRUE(board.errors().empty()) << errors;
    c.held(board, *r);
  }
}

INSTANTIATE_TEST_SUITE_P(Probes, PeripheralMode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

// I2S3: the divider that I2S_Init chooses as the frame rate the interface
// then runs at, its reset, the transmit buffer and underruns.
#include <gtest/gtest.h>

#include "i2s_dividers.h"
#include "stream_board.h"

using larkspur_test::StreamBoard;
using vboard::Board;

namespace {

constexpr uint32_t CR1 = 0x00, CR2 = 0x04, SR = 0x08, DR = 0x0C, CRCPR = 0x10, RXCRCR = 0x14, TXCRCR = 0x18,
                   I2SCFGR = 0x1C, I2SPR = 0x20;
constexpr uint32_t kApb1Rstr = 0x40023820, kSpi3Reset = 1u << 15;
constexpr uint32_t kTxe = 2;
// I2S mode, master transmitter, Philips standard, 16-bit data and channel, clock idle low, not enabled.
constexpr uint32_t kConfigured = 0x0A00;
constexpr uint32_t kMclkOn = 0x200;

using larkspur_test::DividerRow;

class I2s : public StreamBoard {
 protected:
  uint32_t spi3(uint32_t reg) { return board.read32(kSpi3 + reg); }
  void i2s(bool on) { board.call("I2S_Cmd", {kSpi3, on ? 1u : 0u}); }
  // Sets I2S3 up for the rate and checks the divider and the frame rate that it runs at.
  void expect_row(const DividerRow &row) {
    SCOPED_TRACE(row.requested_hz);
    board.call("stream_i2s_init", {row.requested_hz});
    EXPECT_EQ(spi3(I2SPR), (row.d / 2) | ((row.d & 1) << 8) | kMclkOn);
    EXPECT_EQ(spi3(I2SCFGR), kConfigured);
    EXPECT_FALSE(board.spi3().transmitting());
    i2s(true);
    const uint64_t before = board.spi3().frames();
    board.run_for(1.0);
    EXPECT_NEAR(static_cast<double>(board.spi3().frames() - before), row.frame_rate_hz, 1.0);
    EXPECT_NEAR(board.spi3().frame_rate_hz(), row.frame_rate_hz, 0.006);  // the table rounds to cents
    i2s(false);
  }
};

TEST_F(I2s, DividerTableAsMeasuredFrameRates) {
  board.call("stream_clock_init");
  ASSERT_EQ(board.rcc().clocks().i2s_hz, 86'000'000u);
  for (const auto &row : larkspur_test::kDividerTable) expect_row(row);
}

// With the crystal failed the main PLL is left at its reset value (internal
// oscillator, M 16): the I2S PLL still gets 1 MHz, and so does I2S_Init.
TEST_F(I2s, CrystalFailedKeepsTheRequestedRate) {
  board.rcc().hse_startup = vboard::StartUp::never();
  board.reset();
  boot();
  ASSERT_EQ(board.rcc().clocks().sysclk_hz, 16'000'000u);
  board.call("stream_clock_init");
  ASSERT_EQ(board.rcc().clocks().i2s_hz, 86'000'000u);
  expect_row({16000, 21, 15997.02});
  expect_row({48000, 7, 47991.07});
}

TEST_F(I2s, DeInitPulsesTheResetAndEveryRegisterReadsItsResetValue) {
  hardware_up(48000);
  board.call("SPI_I2S_SendData", {kSpi3, 0xBEEF});
  board.write32(kSpi3 + CR1, 0x0304);
  board.write32(kSpi3 + CRCPR, 0x0011);
  i2s(true);
  ASSERT_TRUE(board.spi3().transmitting());
  board.set_bus_trace(true);
  board.call("SPI_I2S_DeInit", {kSpi3});
  std::vector<uint32_t> rstr;
  for (const auto &a : board.bus_trace())
    if (a.write && a.addr == kApb1Rstr) rstr.push_back(a.value & kSpi3Reset);
  EXPECT_EQ(rstr, (std::vector<uint32_t>{kSpi3Reset, 0}));
  const std::pair<uint32_t, uint32_t> kReset[] = {{CR1, 0},     {CR2, 0},    {SR, 0x0002},
                                                  {DR, 0},      {CRCPR, 7},  {RXCRCR, 0},
                                                  {TXCRCR, 0}, {I2SCFGR, 0}, {I2SPR, 0x0002}};
  for (const auto &[reg, value] : kReset) EXPECT_EQ(spi3(reg), value) << "register at " << reg;
  EXPECT_FALSE(board.spi3().transmitting());
  EXPECT_TRUE(board.errors().empty());
}

TEST_F(I2s, TransmitBufferFeedsOneSlotAndAnEmptyBufferIsAnUnderrun) {
  board.call("stream_clock_init");
  board.call("stream_i2s_init", {48000});
  auto txe = [&] { return board.call("SPI_I2S_GetFlagStatus", {kSpi3, kTxe}); };
  EXPECT_EQ(txe(), 1u);
  board.call("SPI_I2S_SendData", {kSpi3, 0x1234});
  EXPECT_EQ(txe(), 0u);
  EXPECT_FALSE(board.spi3().first_frame_time());
  i2s(true);
  // The first slot, the left half of the first frame, takes the buffer at once.
  EXPECT_EQ(txe(), 1u);
  ASSERT_TRUE(board.spi3().first_frame_time());
  board.call("SPI_I2S_SendData", {kSpi3, 0x5678});
  board.run_for(0.001);
  i2s(false);
  const uint64_t frames = board.spi3().frames();
  EXPECT_NEAR(static_cast<double>(frames), 48.0, 1.0);
  ASSERT_EQ(slots().size(), 2 * frames);
  EXPECT_EQ(slots()[0], 0x1234);
  EXPECT_EQ(slots()[1], 0x5678);
  for (size_t i = 2; i < slots().size(); ++i) ASSERT_EQ(slots()[i], 0) << "slot " << i;
  EXPECT_EQ(board.spi3().first_underrun_slot(), 2u);
  EXPECT_EQ(board.spi3().underruns(), slots().size() - 2);
  board.run_for(0.001);
  EXPECT_EQ(board.spi3().frames(), frames) << "a disabled interface sends nothing";
}

TEST_F(I2s, WithoutTheI2sPllNothingIsSent) {
  board.call("stream_i2s_init", {48000});
  i2s(true);
  board.run_for(0.01);
  EXPECT_EQ(board.spi3().frames(), 0u);
  EXPECT_FALSE(board.spi3().first_frame_time());
}

}  // namespace

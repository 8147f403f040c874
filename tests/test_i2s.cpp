// I2S3: the divider that I2S_Init chooses as the frame rate the interface
// then runs at, its reset, the transmit buffer and underruns.
#include <gtest/gtest.h>

#include <tuple>

#include "hex.h"
#include "i2s_dividers.h"
#include "registers.h"
#include "stream_board.h"

using larkspur_test::hex;
using larkspur_test::StreamBoard;
using vboard::Board;

namespace {

namespace rcc = larkspur_test::rcc;
namespace spi3 = larkspur_test::spi3;

// I2S mode, master transmitter, Philips standard, 16-bit data and channel, clock idle low, not enabled.
constexpr uint32_t kConfigured = 0x0A00;

using larkspur_test::DividerRow;

class I2s : public StreamBoard {
 protected:
  uint32_t spi3(uint32_t reg) { return board.read32(spi3::kBase + reg); }
  void i2s(bool on) { board.call("I2S_Cmd", {spi3::kBase, on ? 1u : 0u}); }
  // Sets I2S3 up for the rate and checks the divider and the frame rate that it runs at.
  void expect_row(const DividerRow &row) {
    SCOPED_TRACE(row.requested_hz);
    board.call("stream_i2s_init", {row.requested_hz});
    EXPECT_EQ(spi3(spi3::I2SPR), (row.d / 2) | (row.d & 1 ? spi3::ODD : 0) | spi3::MCKOE);
    EXPECT_EQ(spi3(spi3::I2SCFGR), kConfigured);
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

// I2S_Init reckons the I2S clock from the PLL registers in 32 bits. For every
// PLL setting the manual allows (VCO input 1 to 2 MHz from either oscillator,
// PLLI2SN 50 to 432 with the VCO at 100 to 432 MHz, PLLI2SR 2 to 7) it picks
// the divider that the exact quotient gives; at the lowest rate that the
// player requests the divider is finest, so a clock off by a few hertz shows.
TEST_F(I2s, DividerFollowsEveryPllSettingTheManualAllows) {
  // With the crystal failed both PLLs stay off, so their settings may be written.
  board.rcc().hse_startup = vboard::StartUp::never();
  board.reset();
  boot();
  constexpr uint32_t kPllCfgrOther = rcc::kPllcfgrReset & ~rcc::PLLM;  // the reset value's other fields
  constexpr uint32_t kFreq = 4000;
  uint32_t settings = 0, wrong = 0;
  for (const auto &[source, source_hz, m_from, m_to] :
       {std::tuple{rcc::PLLSRC, 8'000'000u, 4u, 8u}, std::tuple{0u, 16'000'000u, 8u, 16u}}) {
    for (uint32_t m = m_from; m <= m_to; ++m) {
      const uint64_t input = source_hz / m;
      board.write32(rcc::kBase + rcc::PLLCFGR, kPllCfgrOther | source | m);
      for (uint32_t n = 50; n <= 432; ++n) {
        const uint64_t vco_times_m = uint64_t{source_hz} * n;
        if (vco_times_m < 100'000'000ull * m || vco_times_m > 432'000'000ull * m) continue;
        for (uint32_t r = 2; r <= 7; ++r) {
          board.write32(rcc::kBase + rcc::PLLI2SCFGR, rcc::PLLI2SR(r) | rcc::PLLI2SN(n));
          board.call("stream_i2s_init", {kFreq});
          const uint64_t clock = input * n / r;
          const uint64_t d = (10 * (clock / 256) / kFreq + 5) / 10;
          const uint32_t expected = static_cast<uint32_t>(d / 2) | (d & 1 ? spi3::ODD : 0) | spi3::MCKOE;
          ++settings;
          if (spi3(spi3::I2SPR) != expected && ++wrong <= 5)
            ADD_FAILURE() << "M " << m << " N " << n << " R " << r << ": I2SPR " << hex(spi3(spi3::I2SPR))
                          << ", expected " << hex(expected);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(settings, 20976u);
}

TEST_F(I2s, DeInitPulsesTheResetAndEveryRegisterReadsItsResetValue) {
  hardware_up(48000);
  board.call("SPI_I2S_SendData", {spi3::kBase, 0xBEEF});
  board.write32(spi3::kBase + spi3::CR1, 0x0304);
  board.write32(spi3::kBase + spi3::CRCPR, 0x0011);
  i2s(true);
  ASSERT_TRUE(board.spi3().transmitting());
  board.set_bus_trace(true);
  board.call("SPI_I2S_DeInit", {spi3::kBase});
  std::vector<uint32_t> rstr;
  for (const auto &a : board.bus_trace())
    if (a.write && a.addr == rcc::kBase + rcc::APB1RSTR) rstr.push_back(a.value & rcc::SPI3EN);
  EXPECT_EQ(rstr, (std::vector<uint32_t>{rcc::SPI3EN, 0}));
  const std::pair<uint32_t, uint32_t> kReset[] = {{spi3::CR1, 0},    {spi3::CR2, 0},     {spi3::SR, 0x0002},
                                                  {spi3::DR, 0},     {spi3::CRCPR, 7},   {spi3::RXCRCR, 0},
                                                  {spi3::TXCRCR, 0}, {spi3::I2SCFGR, 0}, {spi3::I2SPR, 0x0002}};
  for (const auto &[reg, value] : kReset) EXPECT_EQ(spi3(reg), value) << "register at " << reg;
  EXPECT_FALSE(board.spi3().transmitting());
  EXPECT_TRUE(board.errors().empty());
}

TEST_F(I2s, TransmitBufferFeedsOneSlotAndAnEmptyBufferIsAnUnderrun) {
  board.call("stream_clock_init");
  board.call("stream_i2s_init", {48000});
  auto txe = [&] { return board.call("SPI_I2S_GetFlagStatus", {spi3::kBase, spi3::TXE}); };
  EXPECT_EQ(txe(), 1u);
  board.call("SPI_I2S_SendData", {spi3::kBase, 0x1234});
  EXPECT_EQ(txe(), 0u);
  EXPECT_FALSE(board.spi3().first_frame_time());
  i2s(true);
  // The first slot, the left half of the first frame, takes the buffer at once.
  EXPECT_EQ(txe(), 1u);
  ASSERT_TRUE(board.spi3().first_frame_time());
  board.call("SPI_I2S_SendData", {spi3::kBase, 0x5678});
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

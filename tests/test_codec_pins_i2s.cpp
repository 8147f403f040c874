// The codec driver's side of the audio link: the codec's pins set up and
// released, the I2S PLL started once, and I2S3 at the requested rate as the
// frames it sends show it.
#include <gtest/gtest.h>

#include "codec_board.h"
#include "gpio_port.h"
#include "i2s_dividers.h"
#include "registers.h"

using larkspur_test::CodecBoard;
using vboard::Gpio;

namespace {

namespace gpio = larkspur_test::gpio;
namespace rcc = larkspur_test::rcc;
namespace spi3 = larkspur_test::spi3;

class CodecLink : public CodecBoard {
 protected:
  void trace() {
    board.clear_bus_trace();
    board.set_bus_trace(true);
  }
  std::vector<vboard::BusAccess> accesses_to(uint32_t addr) {
    std::vector<vboard::BusAccess> out;
    for (const auto &a : board.bus_trace())
      if (a.addr == addr) out.push_back(a);
    return out;
  }
};

// ---- I2S3 at the requested rate --------------------------------------------------

using larkspur_test::DividerRow;

class I2sRate : public CodecLink {
 protected:
  // The driver set up for the rate: the divider it programs, and the frames
  // that a playing buffer then goes out at.
  void expect_row(const DividerRow &row) {
    SCOPED_TRACE(row.requested_hz);
    ASSERT_EQ(init(row.requested_hz), 0u);
    EXPECT_EQ(spi3(spi3::I2SPR), (row.d / 2) | ((row.d & 1) << 8) | spi3::MCKOE);
    EXPECT_EQ(spi3(spi3::I2SCFGR), 0x0A00u) << "master transmitter, Philips, 16-bit, not enabled";
    ASSERT_EQ(play(0, 2 * kChunk), 0u);
    board.run_for(0.01);
    const uint64_t before = board.spi3().frames();
    board.run_for(0.25);
    EXPECT_NEAR(static_cast<double>(board.spi3().frames() - before), row.frame_rate_hz / 4, 1.0);
    EXPECT_NEAR(board.spi3().frame_rate_hz(), row.frame_rate_hz, 0.006);  // the table rounds to cents
    EXPECT_EQ(board.spi3().underruns(), 0u);
    ASSERT_EQ(stop(2), 0u);
  }
};

TEST_F(I2sRate, DividerTableAsMeasuredFrameRates) {
  board.call("ZQ_AUDIO_SetI2SClock");
  for (const auto &row : larkspur_test::kDividerTable) expect_row(row);
}

// The crystal failed: the main PLL is left at its reset value (internal
// oscillator, M 16), which gives the I2S PLL 1 MHz as the crystal would.
TEST_F(I2sRate, CrystalFailedKeepsTheRequestedRate) {
  board.rcc().hse_startup = vboard::StartUp::never();
  board.reset();
  boot();
  ASSERT_EQ(board.rcc().clocks().sysclk_hz, 16'000'000u);
  board.call("ZQ_AUDIO_SetI2SClock");
  EXPECT_EQ(board.rcc().clocks().i2s_hz, 86'000'000u);
  expect_row({16000, 21, 15997.02});
  expect_row({48000, 7, 47991.07});
}

TEST_F(CodecLink, InterfaceSetUpStartsFromSpi3sResetState) {
  board.write32(rcc::kBase + rcc::APB1ENR, board.read32(rcc::kBase + rcc::APB1ENR) | rcc::SPI3EN);
  board.write32(spi3::kBase + spi3::CR2, 0x00C3);  // transmit and receive DMA requests, interrupts
  board.write32(spi3::kBase + spi3::I2SCFGR, 0x0038);
  board.codec().absent = true;  // the stream is not set up, so SPI3's CR2 stays as the reset left it
  ASSERT_EQ(bring_up(16000), 1u);
  EXPECT_EQ(spi3(spi3::CR2), 0u);
  EXPECT_EQ(spi3(spi3::I2SCFGR), 0x0A00u);
  EXPECT_EQ(spi3(spi3::I2SPR), 10u | 0x100u | spi3::MCKOE);
  EXPECT_FALSE(board.spi3().transmitting());
}

// ---- the I2S PLL -----------------------------------------------------------------

TEST_F(CodecLink, I2sPllIsProgrammedOnceAndRunsThroughARestart) {
  trace();
  board.call("ZQ_AUDIO_SetI2SClock");
  EXPECT_EQ(board.read32(rcc::kBase + rcc::PLLI2SCFGR), 0x30004080u);
  EXPECT_EQ(board.read32(rcc::kBase + rcc::CFGR) & rcc::I2SSRC, 0u);
  EXPECT_EQ(board.read32(rcc::kBase + rcc::CR) & (rcc::PLLI2SON | rcc::PLLI2SRDY), rcc::PLLI2SON | rcc::PLLI2SRDY);
  EXPECT_EQ(board.rcc().clocks().i2s_hz, 86'000'000u);

  ASSERT_EQ(init(48000), 0u);
  trace();
  ASSERT_EQ(board.call("ZQ_AUDIO_InitNew", {2, 70, 16000}), 0u);
  for (const auto &a : accesses_to(rcc::kBase + rcc::PLLI2SCFGR))
    EXPECT_FALSE(a.write) << "a restart reprogrammed the I2S PLL";
  for (const auto &a : accesses_to(rcc::kBase + rcc::CR)) {
    if (a.write) {
      EXPECT_NE(a.value & rcc::PLLI2SON, 0u) << "a restart switched the I2S PLL off";
    } else {
      EXPECT_NE(a.value & rcc::PLLI2SRDY, 0u);
    }
  }
  // The restart took SPI3 through its reset with its clock off, and set it up again.
  std::vector<uint32_t> spi3_clock, spi3_reset;
  for (const auto &a : accesses_to(rcc::kBase + rcc::APB1ENR))
    if (a.write) spi3_clock.push_back(a.value & rcc::SPI3EN);
  for (const auto &a : accesses_to(rcc::kBase + rcc::APB1RSTR))
    if (a.write) spi3_reset.push_back(a.value & rcc::SPI3EN);
  EXPECT_EQ(spi3_clock, (std::vector<uint32_t>{0, rcc::SPI3EN}));
  EXPECT_EQ(spi3_reset, (std::vector<uint32_t>{rcc::SPI3EN, 0, rcc::SPI3EN, 0}));
  EXPECT_EQ(spi3(spi3::I2SPR), 10u | 0x100u | spi3::MCKOE);
  EXPECT_EQ(board.rcc().clocks().i2s_hz, 86'000'000u);
}

// A retried bring-up starts the running PLL again: the same writes, nothing
// switched off, and its lock seen at the first look.
TEST_F(CodecLink, ASecondI2sClockStartRepeatsItsWritesOnTheLockedPll) {
  board.call("ZQ_AUDIO_SetI2SClock");
  trace();
  board.call("ZQ_AUDIO_SetI2SClock");
  std::vector<std::pair<uint32_t, bool>> rcc;
  for (const auto &a : board.bus_trace())
    if (a.addr >= rcc::kBase && a.addr < rcc::kBase + 0x400) rcc.push_back({a.addr, a.write});
  const std::vector<std::pair<uint32_t, bool>> expected = {
      {rcc::kBase + rcc::CFGR, false}, {rcc::kBase + rcc::CFGR, true}, {rcc::kBase + rcc::PLLI2SCFGR, true},
      {rcc::kBase + rcc::CR, false},   {rcc::kBase + rcc::CR, true},   {rcc::kBase + rcc::CR, false}};
  EXPECT_EQ(rcc, expected);
  for (const auto &a : accesses_to(rcc::kBase + rcc::CR)) EXPECT_NE(a.value & rcc::PLLI2SRDY, 0u);
}

// ---- the codec's pins ------------------------------------------------------------

using Port = larkspur_test::GpioPort;

// A pin's settings: mode, open drain, speed, pull, alternate function.
struct Pin {
  int mode, open_drain, speed, pull, af;
};

Port with(Port p, int pin, const Pin &s) {
  const uint32_t two = 3u << (2 * pin), four = 0xFu << (4 * (pin % 8));
  p.moder = (p.moder & ~two) | (static_cast<uint32_t>(s.mode) << (2 * pin));
  p.otyper = (p.otyper & ~(1u << pin)) | (static_cast<uint32_t>(s.open_drain) << pin);
  p.ospeedr = (p.ospeedr & ~two) | (static_cast<uint32_t>(s.speed) << (2 * pin));
  p.pupdr = (p.pupdr & ~two) | (static_cast<uint32_t>(s.pull) << (2 * pin));
  uint32_t &afr = pin < 8 ? p.afrl : p.afrh;
  afr = (afr & ~four) | (static_cast<uint32_t>(s.af) << (4 * (pin % 8)));
  return p;
}

class CodecPins : public CodecLink {
 protected:
  Port port(char letter) { return larkspur_test::read_port(board, letter); }
  void write_port(char letter, const Port &p) { larkspur_test::preset_port(board, letter, p); }
};

TEST_F(CodecPins, SetUpAndReleaseTouchOnlyTheCodecsPins) {
  // Every pin of the three ports set to something that the driver does not
  // write: the LEDs on PD12..PD15 lit outputs, and the codec's own pins
  // pulled up, open drain, slow and on function 15.
  const Pin kStale{gpio::kInput, 1, 0, 1, 15};
  Port a{0xA800'0000, 0, 0, 0x6400'0000, 0, 0, 0}, c{0x0000'1111, 0x0001, 0x0000'0303, 0, 0x0001, 0x7, 0x0}, d{};
  d = with(d, 0, {gpio::kOutput, 0, 1, 0, 0});
  for (int led = 12; led <= 15; ++led) d = with(d, led, {gpio::kOutput, 0, 0, 0, 0});
  d.odr = 0x5000;  // green and red lit
  a = with(a, 4, kStale);
  for (int pin : {7, 10, 12}) c = with(c, pin, kStale);
  d = with(d, 4, kStale);
  write_port('A', a);
  write_port('C', c);
  write_port('D', d);

  ASSERT_EQ(bring_up(), 0u);
  const Pin kI2sLine{gpio::kAlternate, 0, 2, 0, 6};
  Port a_up = with(a, 4, kI2sLine), c_up = c;
  for (int pin : {7, 10, 12}) c_up = with(c_up, pin, kI2sLine);
  Port d_up = with(d, 4, {gpio::kOutput, 0, 2, 0, 15});  // the function field has no say on an output
  d_up.odr |= 1u << 4;                                   // out of reset
  EXPECT_EQ(port('A'), a_up);
  EXPECT_EQ(port('C'), c_up);
  EXPECT_EQ(port('D'), d_up);

  ASSERT_EQ(board.call("EVAL_AUDIO_DeInit"), 0u);
  // Inputs without pull on function 0; speed and output type as the set-up left them.
  const Pin kReleased{gpio::kInput, 0, 2, 0, 0};
  Port c_down = c;
  for (int pin : {7, 10, 12}) c_down = with(c_down, pin, kReleased);
  EXPECT_EQ(port('A'), with(a, 4, kReleased));
  EXPECT_EQ(port('C'), c_down);
  EXPECT_EQ(port('D'), d_up) << "PD4 stays a high output and the LEDs as they were";
}

}  // namespace

// Status LEDs: the pin set-up of ZQ_Led_Init, the single half-word stores of
// ZQ_Led_On and ZQ_Led_Off, and the LED table that drives both.
#include <gtest/gtest.h>

#include "board_traffic.h"
#include "firmware.h"
#include "gpio_port.h"
#include "registers.h"
#include "vboard/board.h"
#include "vboard/report.h"

using larkspur_test::Access;
using larkspur_test::as_accesses;
using larkspur_test::check_traffic;
using larkspur_test::kLedTable;
using larkspur_test::led_init_traffic;
using larkspur_test::LedWiring;
using vboard::Board;
using vboard::Gpio;
using vboard::Stop;
namespace gpio = larkspur_test::gpio;
namespace rcc = larkspur_test::rcc;

namespace {

// An LED_t entry as the image lays it out.
constexpr uint32_t kEntrySize = 20, kName = 0, kPort = 4, kPin = 8, kClk = 12, kInit = 16;
constexpr uint32_t kLedPins = 0xF000;  // PD12..PD15

// Port D as the codec driver and others might have left it: PD4 (the codec's
// reset line) and PD7 outputs driven high, PD0 an alternate function, pulls
// and speeds everywhere, and the LED pins in other modes, open-drain, high.
constexpr larkspur_test::GpioPort kPresetD = {0xE2AA'4102, 0x0000'F010, 0x5555'5555, 0xAAAA'8AAA,
                                              0x0000'F090, 0x0000'0007, 0x1234'5678};

// `v` with the fields of the LED pins replaced by `field`.
uint32_t with_led_fields(uint32_t v, unsigned width, uint32_t field) {
  for (unsigned pin = 12; pin < 16; ++pin) {
    const uint32_t mask = ((1u << width) - 1) << (width * pin);
    v = (v & ~mask) | (field << (width * pin));
  }
  return v;
}

class Leds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(board.run_to("main", 0.01), Stop::kCondition); }

  uint32_t entry(uint32_t index) { return board.sym("LED") + kEntrySize * index; }
  void write_entry(uint32_t index, const LedWiring &w, uint8_t name, uint8_t init) {
    board.write8(entry(index) + kName, name);
    board.write32(entry(index) + kPort, w.port);
    board.write16(entry(index) + kPin, w.pin);
    board.write32(entry(index) + kClk, w.clk);
    board.write8(entry(index) + kInit, init);
  }
  void preset_port_d() {
    board.write32(rcc::kBase + rcc::AHB1ENR, board.rcc().reg(rcc::AHB1ENR) | rcc::GPIOAEN);
    larkspur_test::preset_port(board, 'D', kPresetD);
  }
  uint32_t odr() { return board.gpio('D').reg(gpio::ODR); }
  std::vector<Access> traffic_of(const std::string &fn, std::vector<uint32_t> args = {}) {
    board.clear_bus_trace();
    board.set_bus_trace(true);
    board.call(fn, args);
    board.set_bus_trace(false);
    return as_accesses(board.bus_trace());
  }

  Board board{larkspur_test::image_path("tests/images/board_image.elf")};
};

TEST_F(Leds, TableLivesInRamWithTheBoardsWiring) {
  const auto table = board.image().symbol("LED");
  EXPECT_EQ(table.addr >> 24, 0x20u) << "initialised data, in RAM";
  ASSERT_EQ(table.size, 4 * kEntrySize);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board.read8(entry(i) + kName), i);
    EXPECT_EQ(board.read32(entry(i) + kPort), kLedTable[i].port);
    EXPECT_EQ(board.read16(entry(i) + kPin), kLedTable[i].pin);
    EXPECT_EQ(board.read32(entry(i) + kClk), kLedTable[i].clk);
    EXPECT_EQ(board.read8(entry(i) + kInit), 0u) << "LED_OFF";
  }
}

TEST_F(Leds, InitFromResetClocksThePortAndMakesExactlyTheSetUpTraffic) {
  const uint32_t enr_before = board.rcc().reg(rcc::AHB1ENR);
  ASSERT_EQ(enr_before & 0x8, 0u);
  EXPECT_EQ(check_traffic(traffic_of("ZQ_Led_Init"), led_init_traffic(kLedTable)), "");
  EXPECT_EQ(board.rcc().reg(rcc::AHB1ENR), enr_before | rcc::GPIODEN);
  const vboard::Leds l = vboard::leds(board);
  EXPECT_FALSE(l.green || l.orange || l.red || l.blue);
}

TEST_F(Leds, InitSetsUpTheFourPinsAndChangesNoOtherPin) {
  preset_port_d();
  const uint32_t enr = board.rcc().reg(rcc::AHB1ENR);
  EXPECT_EQ(check_traffic(traffic_of("ZQ_Led_Init"), led_init_traffic(kLedTable)), "");
  const Gpio &d = board.gpio('D');
  EXPECT_EQ(d.reg(gpio::MODER), with_led_fields(kPresetD.moder, 2, 1)) << "outputs";
  EXPECT_EQ(d.reg(gpio::OTYPER), with_led_fields(kPresetD.otyper, 1, 0)) << "push-pull";
  EXPECT_EQ(d.reg(gpio::OSPEEDR), with_led_fields(kPresetD.ospeedr, 2, 2)) << "50 MHz";
  EXPECT_EQ(d.reg(gpio::PUPDR), with_led_fields(kPresetD.pupdr, 2, 1)) << "pull-up";
  EXPECT_EQ(d.reg(gpio::ODR), kPresetD.odr & ~kLedPins) << "LEDs low, PD4 and PD7 still high";
  EXPECT_EQ(d.reg(gpio::AFRL), kPresetD.afrl);
  EXPECT_EQ(d.reg(gpio::AFRH), kPresetD.afrh);
  EXPECT_EQ(board.rcc().reg(rcc::AHB1ENR), enr);
  EXPECT_TRUE(d.driven_high(4));
}

TEST_F(Leds, OnAndOffAreSingleHalfWordStoresThatMoveOnlyTheirPin) {
  preset_port_d();
  board.call("ZQ_Led_Init");
  for (uint32_t name = 0; name < 4; ++name) {
    SCOPED_TRACE(name);
    const uint32_t pin = kLedTable[name].pin;
    const uint32_t before = odr();
    for (int repeat = 0; repeat < 2; ++repeat) {
      const size_t changes = board.gpio('D').history().size();
      const auto on = traffic_of("ZQ_Led_On", {name});
      ASSERT_EQ(on.size(), 1u);
      EXPECT_EQ(check_traffic(on, {larkspur_test::store(gpio::base('D') + gpio::BSRRL, pin, 2)}), "");
      EXPECT_EQ(odr(), before | pin);
      EXPECT_EQ(board.gpio('D').history().size(), changes + (repeat == 0 ? 1 : 0)) << "a lit LED stays as it is";
    }
    for (int repeat = 0; repeat < 2; ++repeat) {
      const size_t changes = board.gpio('D').history().size();
      const auto off = traffic_of("ZQ_Led_Off", {name});
      EXPECT_EQ(check_traffic(off, {larkspur_test::store(gpio::base('D') + gpio::BSRRH, pin, 2)}), "");
      EXPECT_EQ(odr(), before);
      EXPECT_EQ(board.gpio('D').history().size(), changes + (repeat == 0 ? 1 : 0)) << "a dark LED stays as it is";
    }
  }
  EXPECT_TRUE(board.gpio('D').driven_high(4));
}

TEST_F(Leds, InitDarkensALitLed) {
  board.call("ZQ_Led_Init");
  board.call("ZQ_Led_On", {0});
  ASSERT_TRUE(vboard::leds(board).green);
  board.call("ZQ_Led_Init");
  EXPECT_FALSE(vboard::leds(board).green);
}

TEST_F(Leds, InitLightsAnEntryWhoseInitialStateIsAnythingButOff) {
  LedWiring table[4] = {kLedTable[0], kLedTable[1], kLedTable[2], kLedTable[3]};
  table[1].lit_by_init = table[3].lit_by_init = true;
  write_entry(1, table[1], 1, 1);     // LED_ON
  write_entry(3, table[3], 3, 0x80);  // not an LED_STATUS_t value, but not LED_OFF either
  EXPECT_EQ(check_traffic(traffic_of("ZQ_Led_Init"), led_init_traffic(table)), "");
  const vboard::Leds l = vboard::leds(board);
  EXPECT_FALSE(l.green);
  EXPECT_TRUE(l.orange);
  EXPECT_FALSE(l.red);
  EXPECT_TRUE(l.blue);
}

// The functions index the table with the name; the entry's own name field is
// never read, and an entry answers to the index it sits at.
TEST_F(Leds, EntriesAnswerToTheirIndexNotToTheirNameField) {
  write_entry(0, kLedTable[3], 0xEE, 0);
  write_entry(3, kLedTable[0], 0x00, 0);
  write_entry(1, {gpio::base('A'), 0x0020, rcc::GPIOAEN, false}, 0x01, 0);  // moved to PA5
  const LedWiring table[4] = {kLedTable[3], {gpio::base('A'), 0x0020, rcc::GPIOAEN, false}, kLedTable[2], kLedTable[0]};
  EXPECT_EQ(check_traffic(traffic_of("ZQ_Led_Init"), led_init_traffic(table)), "");
  board.call("ZQ_Led_On", {0});
  EXPECT_TRUE(vboard::leds(board).blue);
  EXPECT_FALSE(vboard::leds(board).green);
  board.call("ZQ_Led_On", {1});
  EXPECT_TRUE(board.gpio('A').driven_high(5));
  EXPECT_FALSE(vboard::leds(board).orange);
}

// What would sit past the table's end is a plausible entry for PD4, the codec's
// reset line: a name of 4 and above must not reach it.
TEST_F(Leds, NamesFourAndAboveSwitchNothing) {
  preset_port_d();
  board.call("ZQ_Led_Init");
  const LedWiring codec_reset = {gpio::base('D'), 0x0010, rcc::GPIODEN, false};
  for (uint32_t name : {4u, 5u, 0x7Fu, 0xFFu}) write_entry(name, codec_reset, static_cast<uint8_t>(name), 0);
  const uint32_t before = odr();
  for (uint32_t name : {4u, 5u, 0x7Fu, 0xFFu}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(traffic_of("ZQ_Led_Off", {name}).empty());
    EXPECT_TRUE(traffic_of("ZQ_Led_On", {name}).empty());
    EXPECT_EQ(odr(), before);
  }
  EXPECT_TRUE(board.gpio('D').driven_high(4));
}

}  // namespace

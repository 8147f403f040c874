// The I2C1 bus master: transactions with the codec's control port as the bus
// shows them, the poll budget of every wait, the recovery, the set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "codec_bus.h"
#include "hex.h"
#include "registers.h"

using vboard::Board;
using vboard::BusAccess;
using vboard::I2c;

namespace {

namespace gpio = larkspur_test::gpio;
namespace i2c1 = larkspur_test::i2c1;
namespace rcc = larkspur_test::rcc;

constexpr uint32_t kCr1 = i2c1::kBase + i2c1::CR1, kCr2 = i2c1::kBase + i2c1::CR2, kOar1 = i2c1::kBase + i2c1::OAR1,
                   kDr = i2c1::kBase + i2c1::DR, kSr1 = i2c1::kBase + i2c1::SR1, kSr2 = i2c1::kBase + i2c1::SR2,
                   kCcr = i2c1::kBase + i2c1::CCR, kTrise = i2c1::kBase + i2c1::TRISE;
constexpr uint32_t kApb1Rstr = rcc::kBase + rcc::APB1RSTR;
constexpr uint32_t kPolls = 0x3000 + 1;

struct Write {
  uint32_t addr;
  uint32_t value;
  bool operator==(const Write &o) const { return addr == o.addr && value == o.value; }
};
std::ostream &operator<<(std::ostream &o, const Write &w) {
  return o << "{" << larkspur_test::hex(w.addr) << " <- " << larkspur_test::hex(w.value) << "}";
}

class I2cMaster : public larkspur_test::CodecBus {
 protected:
  // Arms a fault for the next transaction.
  void fault_next(I2c::WaitFault f) {
    f.transaction = i2c.transactions() + 1;
    i2c.wait_fault = f;
  }

  void trace() {
    board.clear_bus_trace();
    board.set_bus_trace(true);
  }
  std::vector<Write> writes_to(std::initializer_list<uint32_t> addrs, size_t from = 0) {
    std::vector<Write> w;
    const auto &t = board.bus_trace();
    for (size_t i = from; i < t.size(); ++i)
      if (t[i].write && std::find(addrs.begin(), addrs.end(), t[i].addr) != addrs.end())
        w.push_back({t[i].addr, t[i].value});
    return w;
  }
  // Index just past the last run of SR1 reads, and that run's length: the
  // polls of the last wait.
  std::pair<size_t, size_t> last_wait() {
    const auto &t = board.bus_trace();
    size_t end = t.size();
    while (end > 0 && !(t[end - 1].addr == kSr1 && !t[end - 1].write)) --end;
    size_t begin = end;
    while (begin > 0 && t[begin - 1].addr == kSr1 && !t[begin - 1].write) --begin;
    return {end, end - begin};
  }

  void expect_programmed(uint32_t freq, uint32_t ccr, uint32_t trise) {
    EXPECT_EQ(i2c.reg(i2c1::CR1), i2c1::ACK | i2c1::PE);
    EXPECT_EQ(i2c.reg(i2c1::CR2), freq);
    EXPECT_EQ(i2c.reg(i2c1::CCR), ccr);
    EXPECT_EQ(i2c.reg(i2c1::TRISE), trise);
    EXPECT_EQ(i2c.reg(i2c1::OAR1), i2c1::OAR1_BIT14);
    EXPECT_EQ(i2c.reg(i2c1::SR1), 0u);
    EXPECT_EQ(i2c.reg(i2c1::SR2), 0u);
  }
};

TEST_F(I2cMaster, WriteAndReadOfTheCodecOnTheBus) {
  init();
  trace();
  size_t m = mark();
  EXPECT_EQ(write(kCodec, 0x20, 0x34), 0);
  EXPECT_EQ(bus_since(m), "S 94 A 20 A 34 A P");
  EXPECT_EQ(codec.master_volume_a(), 0x34);
  // A write requests START and STOP and leaves the acknowledge setting alone.
  EXPECT_EQ(writes_to({kCr1}), (std::vector<Write>{{kCr1, 0x0501}, {kCr1, 0x0601}}));

  trace();
  m = mark();
  EXPECT_EQ(read(kCodec, 0x20), 0x34);
  // The one byte is not acknowledged; the STOP, requested after RxNE, goes
  // out after the byte the master clocks in meanwhile.
  EXPECT_EQ(bus_since(m), "S 94 A 20 A Sr 95 A [34] N [FF] A P");
  // START; acknowledge off; repeated START; STOP; acknowledge on, last.
  EXPECT_EQ(writes_to({kCr1}),
            (std::vector<Write>{{kCr1, 0x0501}, {kCr1, 0x0001}, {kCr1, 0x0101}, {kCr1, 0x0201}, {kCr1, 0x0601}}));
  // After RxNE: the STOP request, the byte from DR, acknowledge on, last.
  const auto &t = board.bus_trace();
  ASSERT_GE(t.size(), 6u);
  std::vector<std::pair<uint32_t, bool>> tail;
  for (size_t i = t.size() - 6; i < t.size(); ++i) tail.emplace_back(t[i].addr, t[i].write);
  EXPECT_EQ(tail, (std::vector<std::pair<uint32_t, bool>>{
                      {kSr1, false}, {kCr1, false}, {kCr1, true}, {kDr, false}, {kCr1, false}, {kCr1, true}}));
  // Each ADDR is cleared by one 16-bit read of SR2.
  std::vector<uint8_t> sr2_reads;
  for (const BusAccess &a : board.bus_trace())
    if (a.addr == kSr2) sr2_reads.push_back(a.size);
  EXPECT_EQ(sr2_reads, (std::vector<uint8_t>{2, 2}));

  EXPECT_EQ(read(kCodec, larkspur_test::cs43l22::kChipId.map), 0xE3);
  EXPECT_TRUE(i2c.reg(i2c1::CR1) & i2c1::ACK);
}

TEST_F(I2cMaster, ARegisterHoldingFFReadsAs255) {
  init();
  ASSERT_EQ(write(kCodec, 0x21, 0xFF), 0);
  EXPECT_EQ(read(kCodec, 0x21), 255);
}

TEST_F(I2cMaster, BitZeroOfTheAddressIsReplacedByTheDirection) {
  init();
  size_t m = mark();
  EXPECT_EQ(write(0x95, 0x21, 0x40), 0);
  EXPECT_EQ(bus_since(m), "S 94 A 21 A 40 A P");
  EXPECT_EQ(codec.master_volume_b(), 0x40);
  m = mark();
  EXPECT_EQ(read(0x95, 0x21), 0x40);
  EXPECT_EQ(bus_since(m), "S 94 A 21 A Sr 95 A [40] N [FF] A P");
}

// A wait that never completes: the step's code, after the recovery.
struct Timeout {
  const char *name;
  bool is_read;
  uint32_t step;
  const char *bus;  // the transaction on the bus, with the recovery
};

class WaitRunsOut : public I2cMaster, public ::testing::WithParamInterface<Timeout> {};

TEST_P(WaitRunsOut, ReturnsTheStepsCodeAfterResettingAndReprogrammingI2c1) {
  const Timeout &c = GetParam();
  init();
  ASSERT_EQ(write(kCodec, 0x20, 0x11), 0);
  settle();
  fault_next(I2c::WaitFault::never_completes(0, c.step));
  trace();
  const size_t m = mark();
  const int16_t r = c.is_read ? read(kCodec, 0x20) : write(kCodec, 0x20, 0x55);
  EXPECT_EQ(r, -static_cast<int16_t>(c.step));
  EXPECT_EQ(bus_since(m), c.bus);

  // The wait polled 12,289 times; then STOP, software reset, RCC reset pulse
  // and the set-up of the peripheral again.
  const auto [after_wait, polls] = last_wait();
  EXPECT_EQ(polls, kPolls);
  const bool ack_was_on = !c.is_read || c.step == 1;
  const uint32_t cr1 = i2c1::PE | (ack_was_on ? i2c1::ACK : 0);
  EXPECT_EQ(writes_to({kCr1, kCr2, kOar1, kCcr, kTrise, kApb1Rstr}, after_wait),
            (std::vector<Write>{{kCr1, cr1 | i2c1::STOP},
                                {kCr1, cr1 | i2c1::STOP | i2c1::SWRST},
                                {kCr1, 0},
                                {kApb1Rstr, rcc::I2C1EN},
                                {kApb1Rstr, 0},
                                {kCr1, i2c1::PE},
                                {kCr1, 0},
                                {kCr2, 42},
                                {kCcr, 210},
                                {kTrise, 43},
                                {kOar1, i2c1::OAR1_BIT14},
                                {kCr1, i2c1::ACK | i2c1::PE}}));
  expect_programmed(42, 210, 43);

  const size_t next = mark();
  EXPECT_EQ(write(kCodec, 0x21, 0x66), 0);
  EXPECT_EQ(read(kCodec, 0x21), 0x66);
  EXPECT_EQ(bus_since(next), "S 94 A 21 A 66 A P S 94 A 21 A Sr 95 A [66] N [FF] A P");
}

INSTANTIATE_TEST_SUITE_P(
    I2cMaster, WaitRunsOut,
    ::testing::Values(Timeout{"WriteSb", false, 1, "S SWRST RESET"},
                      Timeout{"WriteAddr", false, 2, "S 94 A SWRST RESET"},
                      Timeout{"WriteTxeAfterAddr", false, 3, "S 94 A SWRST RESET"},
                      Timeout{"WriteTxeAfterRegister", false, 4, "S 94 A 20 A SWRST RESET"},
                      Timeout{"WriteTxeAndBtf", false, 5, "S 94 A 20 A 55 A SWRST RESET"},
                      Timeout{"ReadSb", true, 1, "S SWRST RESET"}, Timeout{"ReadAddr", true, 2, "S 94 A SWRST RESET"},
                      Timeout{"ReadTxeAfterAddr", true, 3, "S 94 A SWRST RESET"},
                      Timeout{"ReadTxeAndBtf", true, 4, "S 94 A 20 A SWRST RESET"},
                      Timeout{"ReadRepeatedSb", true, 5, "S 94 A 20 A Sr SWRST RESET"},
                      Timeout{"ReadAddrReceiver", true, 6, "S 94 A 20 A Sr 95 A SWRST RESET"},
                      Timeout{"ReadRxne", true, 7, "S 94 A 20 A Sr 95 A [11] N [FF] N SWRST RESET"}),
    [](const auto &info) { return std::string(info.param.name); });

// A flag that first reads set on the last poll of the budget still counts.
struct Edge {
  const char *name;
  bool is_read;
  uint32_t step;
};

class PollBudget : public I2cMaster, public ::testing::WithParamInterface<Edge> {};

TEST_P(PollBudget, AFlagFirstSetOnTheLastPollLetsTheTransactionGoOn) {
  const Edge &c = GetParam();
  init();
  ASSERT_EQ(write(kCodec, 0x20, 0x77), 0);
  for (uint32_t poll : {kPolls, kPolls + 1}) {
    SCOPED_TRACE(poll);
    fault_next(I2c::WaitFault::flag_on_poll(0, c.step, poll));
    trace();
    const int16_t r = c.is_read ? read(kCodec, 0x20) : write(kCodec, 0x20, 0x77);
    if (poll == kPolls) {
      EXPECT_EQ(r, c.is_read ? 0x77 : 0);
      settle();
      EXPECT_EQ(i2c.reg(i2c1::SR2), 0u) << "the transaction ended with a STOP";
    } else {
      EXPECT_EQ(r, -static_cast<int16_t>(c.step));
      EXPECT_EQ(last_wait().second, kPolls);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(I2cMaster, PollBudget,
                         ::testing::Values(Edge{"WriteSb", false, 1}, Edge{"WriteTxeAndBtf", false, 5},
                                           Edge{"ReadAddrReceiver", true, 6}, Edge{"ReadRxne", true, 7}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(I2cMaster, TxeAndBtfAreOneWaitWithOneBudget) {
  init();
  // After the register byte of a read TxE reads set at once, BTF never: each
  // poll reads both, 12,289 times.
  I2c::WaitFault f = I2c::WaitFault::never_completes(0, 4);
  f.flags = i2c1::BTF;
  fault_next(f);
  trace();
  EXPECT_EQ(read(kCodec, 0x20), -4);
  EXPECT_EQ(last_wait().second, 2 * kPolls);
}

// A codec that does not answer its address: -2 for a write and for a read.
struct Silent {
  const char *name;
  std::function<void(larkspur_test::CodecBus &)> silence;
};

class NoAnswer : public I2cMaster, public ::testing::WithParamInterface<Silent> {};

TEST_P(NoAnswer, GivesMinusTwoAndLeavesAcknowledgeOn) {
  init();
  GetParam().silence(*this);
  size_t m = mark();
  EXPECT_EQ(write(kCodec, 0x20, 0x12), -2);
  EXPECT_EQ(bus_since(m), "S 94 N SWRST RESET");
  m = mark();
  EXPECT_EQ(read(kCodec, 0x20), -2);
  EXPECT_EQ(bus_since(m), "S 94 N SWRST RESET");
  expect_programmed(42, 210, 43);
}

INSTANTIATE_TEST_SUITE_P(I2cMaster, NoAnswer,
                         ::testing::Values(Silent{"Absent", [](larkspur_test::CodecBus &t) { t.codec.absent = true; }},
                                           Silent{"HeldInReset",
                                                  [](larkspur_test::CodecBus &t) { t.set_reset_line(false); }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(I2cMaster, InitActsOnlyOnceAlsoAfterARecovery) {
  trace();
  init();
  // The clocks, the reset pulse, the pins (alternate function 4 chosen before
  // the mode), then the peripheral.
  EXPECT_EQ(writes_to({kApb1Rstr}), (std::vector<Write>{{kApb1Rstr, rcc::I2C1EN}, {kApb1Rstr, 0}}));
  const auto pin_writes = writes_to(
      {gpio::base('B') + gpio::MODER, gpio::base('B') + gpio::AFRL, gpio::base('B') + gpio::AFRH});
  ASSERT_EQ(pin_writes.size(), 4u);
  EXPECT_EQ(pin_writes[0].addr, gpio::base('B') + gpio::AFRL);
  EXPECT_EQ(pin_writes[1].addr, gpio::base('B') + gpio::AFRH);
  EXPECT_EQ(pin_writes[2].addr, gpio::base('B') + gpio::MODER);
  EXPECT_EQ(pin_writes[3].addr, gpio::base('B') + gpio::MODER);
  const vboard::Gpio &b = board.gpio('B');
  for (int pin : {6, 9}) {
    SCOPED_TRACE(pin);
    EXPECT_EQ(b.mode(pin), gpio::kAlternate);
    EXPECT_EQ(b.alternate(pin), 4);
    EXPECT_TRUE(b.open_drain(pin));
    EXPECT_EQ(b.speed(pin), 2);
    EXPECT_EQ(b.pull(pin), 0);
  }
  expect_programmed(42, 210, 43);

  trace();
  init();
  EXPECT_TRUE(board.bus_trace().empty());

  fault_next(I2c::WaitFault::never_completes(0, 2));
  ASSERT_EQ(write(kCodec, 0x20, 0x01), -2);
  trace();
  init();
  EXPECT_TRUE(board.bus_trace().empty());
  EXPECT_EQ(write(kCodec, 0x20, 0x02), 0);
}

// The 100 kHz bus from APB1 at 42 MHz and, with the crystal failed, at 16 MHz.
struct Clock {
  const char *name;
  bool crystal;
  uint32_t pclk1, freq, ccr, trise;
};
void PrintTo(const Clock &c, std::ostream *os) { *os << c.name; }

class BusTiming : public I2cMaster, public ::testing::WithParamInterface<Clock> {
 protected:
  void SetUp() override {
    if (!GetParam().crystal) board.rcc().hse_startup = vboard::StartUp::never();
    boot();
  }
};

TEST_P(BusTiming, ProgramsA100kHzClockFromApb1) {
  const Clock &c = GetParam();
  ASSERT_EQ(board.rcc().clocks().pclk1_hz, c.pclk1);
  init();
  expect_programmed(c.freq, c.ccr, c.trise);
  EXPECT_EQ(i2c.scl_period(), vboard::from_seconds(10e-6));
  const size_t m = mark();
  ASSERT_EQ(write(kCodec, 0x20, 0x42), 0);
  settle();
  const auto &h = i2c.history();
  ASSERT_EQ(h.size() - m, 5u);
  // A byte takes nine SCL periods: the value, waiting in DR, follows the
  // register byte at once; the register byte waited for the software.
  EXPECT_EQ(h[m + 3].time - h[m + 2].time, vboard::from_seconds(90e-6));
  EXPECT_GT(h[m + 2].time - h[m + 1].time, vboard::from_seconds(90e-6));
}

INSTANTIATE_TEST_SUITE_P(I2cMaster, BusTiming,
                         ::testing::Values(Clock{"Crystal", true, 42'000'000, 42, 210, 43},
                                           Clock{"CrystalFailed", false, 16'000'000, 16, 80, 17}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

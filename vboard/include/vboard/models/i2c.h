// I2C1 in master mode, with the devices on its bus.
//
// The peripheral follows the master-mode event sequence of the reference
// manual: START sets SB; reading SR1 then writing DR clears SB and sends the
// address; ADDR follows the device's acknowledge (AF instead when there is
// none); reading SR1 then SR2 clears ADDR; a transmitter's data register
// empties into the shift register (TxE) and BTF marks a finished byte with
// nothing to follow; a receiver clocks bytes in while it is not told to stop,
// answers each with CR1.ACK, sets RxNE, and BTF when a byte waits behind an
// unread one; STOP and START act after the byte on the wire. SWRST and the RCC
// reset put every register back to its reset value and release the bus.
//
// Bus timing comes from CCR and PCLK1: in standard mode SCL is high and low
// for CCR periods of PCLK1 each, a byte with its acknowledge takes nine SCL
// periods, a START or STOP one half period (a repeated START a whole one),
// and the bus stays free for a half period after a STOP.
//
// The SMBus, the slave's own settings (general call, no clock stretching,
// 10-bit and dual addresses) and the peripheral's interrupts and DMA stop the
// run as unmodelled when they are set.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/model.h"
#include "vboard/models/gpio.h"
#include "vboard/models/rcc.h"
#include "vboard/register_map.h"
#include "vboard/wiring.h"

namespace vboard {

// A device on the bus, found by its 7-bit address.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual uint8_t address() const = 0;
  // Its address with the direction bit: true to acknowledge.
  virtual bool on_address(bool read) = 0;
  // A byte from the master: true to acknowledge.
  virtual bool on_write(uint8_t byte) = 0;
  // The next byte it sends the master (asked only while the master acknowledges).
  virtual uint8_t on_read() = 0;
  // A STOP, or the master letting go of the bus in a reset.
  virtual void on_stop() = 0;
  // The board is powered on.
  virtual void power_on() = 0;
};

struct I2cEvent {
  enum class Kind {
    kStart,
    kRepeatedStart,
    kAddress,  // byte: the address byte, direction in bit 0; ack: the device's
    kWrite,    // byte from the master; ack: the device's
    kRead,     // byte from the device; ack: the master's
    kStop,
    kSoftwareReset,  // CR1.SWRST set
    kReset,          // the peripheral reset through the RCC
  };
  Time time;
  Kind kind;
  uint8_t byte = 0;
  bool ack = false;
};
// One event in words, e.g. "address 0x94 (write) ACK".
std::string to_string(const I2cEvent &e);

// A wait of the master that does not complete as it should. Transactions
// count from 1 at power-on, each from a START on a free bus; the steps of a
// transaction count its actions: the START request, the address sent, ADDR
// cleared, each data byte written or read, a repeated START request. While
// the chosen step lasts, the flags in `flags` (SB, ADDR, BTF, RxNE and TxE by
// default) read clear in SR1 until its `polls`-th read of SR1 in that step,
// from which they read as they are.
struct I2cWaitFault {
  static constexpr uint32_t kNever = 0xFFFFFFFFu;
  uint32_t transaction = 0;
  uint32_t step = 0;
  uint32_t polls = kNever;
  uint32_t flags = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 6) | (1u << 7);
  static I2cWaitFault never_completes(uint32_t transaction, uint32_t step) { return {transaction, step}; }
  static I2cWaitFault flag_on_poll(uint32_t transaction, uint32_t step, uint32_t poll) {
    return {transaction, step, poll};
  }
};

// Counts the master's transactions and their steps, and hides in SR1 what a
// wait fault hides while its step lasts. The state machine only reports
// where it is; the fault setting stays out of it.
class I2cWaitFaults {
 public:
  explicit I2cWaitFaults(const std::optional<I2cWaitFault> &fault) : fault_(fault) {}
  void power_on() { transactions_ = step_ = reads_ = 0; }
  void begin_transaction() {
    ++transactions_;
    step_ = 0;
    next_step();
  }
  void next_step() {
    ++step_;
    reads_ = 0;
  }
  // SR1 as a read of it shows `sr1`, inside a transaction or not.
  uint32_t sr1(uint32_t sr1, bool in_transaction) {
    if (!in_step(in_transaction)) return sr1;
    ++reads_;
    return reads_ < fault_->polls ? sr1 & ~fault_->flags : sr1;
  }
  // What the reads of SR1 that come next show, and for how many of them.
  Model::RepeatedRead repeated(uint32_t sr1, bool in_transaction) const {
    if (!in_step(in_transaction)) return {sr1, UINT64_MAX};
    // The reads counted next, next + 1, ... are masked below the chosen poll.
    const uint64_t next = static_cast<uint64_t>(reads_) + 1;
    if (next > UINT32_MAX) return {};
    if (next < fault_->polls) return {sr1 & ~fault_->flags, fault_->polls - next};
    return {sr1, UINT32_MAX - next + 1};
  }
  // n reads of SR1 taken at once, as repeated() vouched for them.
  void skip(uint64_t n, bool in_transaction) {
    if (in_step(in_transaction)) reads_ += static_cast<uint32_t>(n);
  }
  uint32_t transactions() const { return transactions_; }

 private:
  bool in_step(bool in_transaction) const {
    return fault_ && in_transaction && transactions_ == fault_->transaction && step_ == fault_->step;
  }

  const std::optional<I2cWaitFault> &fault_;
  uint32_t transactions_ = 0, step_ = 0, reads_ = 0;
};

class I2c : public Model {
 public:
  static constexpr uint32_t kBase = wiring::kI2c1.base;
#define I2C_REG(name) VBOARD_REG(I2C_TypeDef, name)
  static constexpr uint32_t I2C_REG(CR1), I2C_REG(CR2), I2C_REG(OAR1), I2C_REG(OAR2), I2C_REG(DR), I2C_REG(SR1),
      I2C_REG(SR2), I2C_REG(CCR), I2C_REG(TRISE);
#undef I2C_REG
  // CR1
  static constexpr uint32_t PE = 1u << 0, START = 1u << 8, STOP = 1u << 9, ACK = 1u << 10, SWRST = 1u << 15;
  // SR1
  static constexpr uint32_t SB = 1u << 0, ADDR = 1u << 1, BTF = 1u << 2, RXNE = 1u << 6, TXE = 1u << 7, AF = 1u << 10;
  // SR2
  static constexpr uint32_t MSL = 1u << 0, BUSY = 1u << 1, TRA = 1u << 2;
  static constexpr int kSclPin = wiring::kI2c1Scl.pin, kSdaPin = wiring::kI2c1Sda.pin,
                       kAlternate = wiring::kI2c1Scl.alternate;

  // A wait of the master that does not complete as it should (see I2cWaitFault).
  using WaitFault = I2cWaitFault;

  // `now` gives the board's time for register actions and the history.
  I2c(const Rcc &rcc, const Gpio &port_b, const Time *now);

  // Fault setting; it survives reset() and power_on().
  std::optional<WaitFault> wait_fault;

  template <class D>
  D &attach(std::unique_ptr<D> device) {
    D &d = *device;
    devices_.push_back(std::move(device));
    return d;
  }

  bool decodes(uint32_t offset) const override { return offset <= TRISE + 3; }
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value, uint32_t lanes) override;
  void reset() override;
  void advance(Time now) override;
  Time next_event() const override;
  // Reading SR2 (clearing ADDR) or DR can start a byte.
  bool read_reschedules(uint32_t offset) const override { return offset == SR2 || offset == DR; }
  // SR1 repeats between events, its fault masking until the chosen poll.
  RepeatedRead repeated_read(uint32_t offset) const override;
  void skip_reads(uint32_t offset, uint64_t n) override;

  // The board's power-on: the devices too, the history and the counts cleared.
  void power_on() override;

  // A register as it stands, without the side effects of a read.
  uint32_t reg(uint32_t offset) const;
  const std::vector<I2cEvent> &history() const { return history_; }
  uint32_t transactions() const { return faults_.transactions(); }
  // SCL period at the present CCR and PCLK1.
  Time scl_period() const;

 private:
  // What the bus is doing until phase_end_; each phase but kFree ends by itself.
  enum class Phase { kFree, kStart, kAddress, kTransmit, kReceive, kStop };

  Time now() const { return *now_; }
  // Spans of the bus; kNever while there is no clock, and then nothing moves.
  Time half_period() const;
  Time byte_time() const;
  static Time later(Time at, Time span) { return span == kNever ? kNever : at + span; }
  bool wired() const;
  void check_modes(uint32_t offset) const;
  uint32_t sr1_visible();
  void write_cr1(uint32_t value);
  void write_dr(uint8_t value);
  uint8_t read_dr();
  void read_sr2();
  void request_start();
  void request_stop();
  void begin(Phase phase, Time end);
  void begin_byte(Phase kind, uint8_t byte, Time at);
  void begin_receive(Time at);
  void after_byte(Time at);
  void finish_start(Time at);
  void finish_byte(Time at);
  void finish_stop(Time at);
  // Forgets the transfer: the data phase, the bytes held, the addressed device.
  void clear_transfer();
  void release_bus();
  void record(Time at, I2cEvent::Kind kind, uint8_t byte = 0, bool ack = false);
  I2cDevice *find(uint8_t address7) const;

  const Rcc &rcc_;
  const Gpio &port_b_;
  const Time *now_;
  std::vector<std::unique_ptr<I2cDevice>> devices_;

  // Registers.
  uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, dr_ = 0, sr1_ = 0, sr2_ = 0, ccr_ = 0, trise_ = 0;

  // Bus state.
  Phase phase_ = Phase::kFree;
  Time phase_end_ = kNever;
  uint8_t shift_byte_ = 0;       // the byte of an address or data phase
  bool in_transaction_ = false;  // from a START request on a free bus to the STOP
  // The transfer, cleared at every START and STOP.
  bool data_phase_ = false;    // ADDR cleared: data bytes follow
  bool dr_full_ = false;       // a transmitter's byte waits in DR
  bool rx_pending_ = false;    // a received byte waits in the shift register (BTF)
  bool device_sends_ = false;  // the addressed device drives the next byte read
  I2cDevice *target_ = nullptr;
  Time bus_free_at_ = 0;
  bool saw_sb_ = false, saw_addr_ = false;  // the last SR1 read showed the flag

  I2cWaitFaults faults_{wait_fault};
  std::vector<I2cEvent> history_;
};
static_assert(I2cWaitFault{}.flags == (I2c::SB | I2c::ADDR | I2c::BTF | I2c::RXNE | I2c::TXE),
              "a wait fault hides the flags the master waits for");

}  // namespace vboard

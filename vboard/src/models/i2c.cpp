/*
 * Models an I2C master as a chain of timed phases: START, address, data bytes and STOP. Register
 * accesses request or begin a phase, phase_end_ holds the time it ends, and advance completes each
 * phase that is due, which sets status flags, calls the attached devices and may begin the next
 * phase. SB and ADDR are cleared by access sequences, so SR1 reads note in saw_sb_ and saw_addr_
 * what the program was shown. START and STOP stay set in cr1_ while they wait for the byte under
 * way. The faults_ object can alter what SR1 shows and is told of each step of a transaction.
 */
#include "vboard/models/i2c.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vboard {

namespace {
constexpr uint32_t kCr1Writable = 0xBFFB;
constexpr uint32_t kCr2Writable = 0x1F3F;
constexpr uint32_t kOar1Writable = 0xC3FF;
constexpr uint32_t kOar2Writable = 0x00FF;
constexpr uint32_t kCcrWritable = 0xCFFF;
constexpr uint32_t kTriseWritable = 0x003F;
constexpr uint32_t kTriseReset = 0x0002;
constexpr uint32_t kSr1ClearedByZero = 0xDF00;  // BERR..SMBALERT: written 0 to clear
constexpr uint32_t kCcrFastMode = 1u << 15, kCcrDuty = 1u << 14, kCcrValue = 0x0FFF;

// Settings of the SMBus, of the slave and of the peripheral's interrupts and
// DMA, which the model has no behaviour for.
struct Unmodelled {
  uint32_t offset, bit;
  const char *what;
};
// Each text leaves its parenthesis open for check_modes to close, as in "SMBus mode (CR1.SMBUS in
// CR1 0x0002) is not modelled".
constexpr Unmodelled kUnmodelled[] = {
    {I2c::CR1, 1u << 1, "SMBus mode (CR1.SMBUS"},
    {I2c::CR1, 1u << 3, "the SMBus host type (CR1.SMBTYPE"},
    {I2c::CR1, 1u << 4, "SMBus address resolution (CR1.ENARP"},
    {I2c::CR1, 1u << 5, "packet error checking (CR1.ENPEC"},
    {I2c::CR1, 1u << 6, "the slave's general call (CR1.ENGC"},
    {I2c::CR1, 1u << 7, "the slave without clock stretching (CR1.NOSTRETCH"},
    {I2c::CR1, 1u << 12, "packet error checking (CR1.PEC"},
    {I2c::CR1, 1u << 13, "the SMBus alert (CR1.ALERT"},
    {I2c::CR2, 1u << 8, "the error interrupt (CR2.ITERREN"},
    {I2c::CR2, 1u << 9, "the event interrupt (CR2.ITEVTEN"},
    {I2c::CR2, 1u << 10, "the buffer interrupt (CR2.ITBUFEN"},
    {I2c::CR2, 1u << 11, "DMA requests (CR2.DMAEN"},
    {I2c::CR2, 1u << 12, "the DMA's last transfer (CR2.LAST"},
    {I2c::OAR1, 1u << 15, "a 10-bit slave address (OAR1.ADDMODE"},
    {I2c::OAR2, 1u << 0, "the slave's dual addressing (OAR2.ENDUAL"},
};

std::string hex2(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

std::string hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}
}  // namespace

std::string to_string(const I2cEvent &e) {
  const char *ack = e.ack ? "ACK" : "NACK";
  switch (e.kind) {
    case I2cEvent::Kind::kStart: return "START";
    case I2cEvent::Kind::kRepeatedStart: return "repeated START";
    // The byte is printed as sent, with the direction in bit 0: 7-bit address 0x50 appears as 0xA0
    // for a write and 0xA1 for a read.
    case I2cEvent::Kind::kAddress: return "address 0x" + hex2(e.byte) + ((e.byte & 1) ? " (read) " : " (write) ") + ack;
    case I2cEvent::Kind::kWrite: return "write 0x" + hex2(e.byte) + " " + ack;
    case I2cEvent::Kind::kRead: return "read 0x" + hex2(e.byte) + " " + ack;
    case I2cEvent::Kind::kStop: return "STOP";
    case I2cEvent::Kind::kSoftwareReset: return "software reset";
    case I2cEvent::Kind::kReset: return "peripheral reset";
  }
  return "?";
}

I2c::I2c(const Rcc &rcc, const Gpio &port_b, const Time *now)
    : Model("I2C1", kBase, 0x400), rcc_(rcc), port_b_(port_b), now_(now) {
  reset();
}

// ---- registers ---------------------------------------------------------------

void I2c::reset() {
  record(now(), I2cEvent::Kind::kReset);
  // Must come before the registers are cleared, because release_bus looks at BUSY in sr2_ to
  // decide whether the devices need an on_stop.
  release_bus();
  cr1_ = cr2_ = oar1_ = oar2_ = dr_ = sr1_ = sr2_ = ccr_ = 0;
  trise_ = kTriseReset;
}

void I2c::power_on() {
  reset();
  for (auto &d : devices_) d->power_on();
  // The reset above records an event and sets bus_free_at_ to the current time, so both are wiped
  // only after it.
  history_.clear();
  faults_.power_on();
  bus_free_at_ = 0;
}

// Returns stored values without side effects, whereas read_reg runs the flag-clearing sequences
// and passes SR1 through faults_.
uint32_t I2c::reg(uint32_t offset) const {
  switch (offset) {
    case CR1: return cr1_;
    case CR2: return cr2_;
    case OAR1: return oar1_;
    case OAR2: return oar2_;
    case DR: return dr_;
    case SR1: return sr1_;
    case SR2: return sr2_;
    case CCR: return ccr_;
    case TRISE: return trise_;
    default: return 0;
  }
}

uint32_t I2c::read_reg(uint32_t offset) {
  switch (offset) {
    case SR1: return sr1_visible();
    case SR2: {
      const uint32_t v = sr2_;
      read_sr2();
      return v;
    }
    case DR: return read_dr();
    default: return reg(offset);
  }
}

void I2c::write_reg(uint32_t offset, uint32_t value, uint32_t lanes) {
  if ((lanes & 0xFFFF) == 0) return;            // the upper half-words are reserved
  if ((cr1_ & SWRST) && offset != CR1) return;  // held in reset
  const bool enabled = (cr1_ & PE) != 0;
  switch (offset) {
    case CR1: write_cr1(merge(cr1_, value, lanes, kCr1Writable)); break;
    case CR2: cr2_ = merge(cr2_, value, lanes, kCr2Writable); break;
    case OAR1: oar1_ = merge(oar1_, value, lanes, kOar1Writable); break;
    case OAR2: oar2_ = merge(oar2_, value, lanes, kOar2Writable); break;
    case DR: write_dr(static_cast<uint8_t>(value)); break;
    // A flag is cleared only if its lane is written, its bit is 0 and it lies in the mask. A full
    // write of 0xFBFF clears bit 10 alone; RXNE, TXE and the other low flags survive any value.
    case SR1: sr1_ &= (value | ~lanes) | ~kSr1ClearedByZero; break;
    // The timing registers are programmed only while the peripheral is off.
    case CCR:
      if (!enabled) ccr_ = merge(ccr_, value, lanes, kCcrWritable);
      break;
    case TRISE:
      if (!enabled) trise_ = merge(trise_, value, lanes, kTriseWritable);
      break;
    default: break;  // SR2 is read-only
  }
  check_modes(offset);
}

void I2c::check_modes(uint32_t offset) const {
  static const char *const kNames[] = {"CR1", "CR2", "OAR1", "OAR2"};
  // Keeps the kNames index within its four entries. The check reads the stored register, so it
  // sees the result of the write after masking.
  if (offset > OAR2) return;
  const uint32_t v = reg(offset);
  for (const auto &u : kUnmodelled)
    if (u.offset == offset && (v & u.bit))
      refuse(std::string(u.what) + " in " + kNames[offset / 4] + " " + hex4(v) + ") is not modelled");
}

// Takes the whole new CR1 value, already merged. START and STOP act on their rising edge only, so
// rewriting CR1 to change ACK while START is still set does not request a second START.
void I2c::write_cr1(uint32_t value) {
  const uint32_t old = cr1_;
  if (old & SWRST) {
    if (value & SWRST) return;
    cr1_ = 0;  // out of reset; the rest of the write applies to the reset state
  } else if (value & SWRST) {
    record(now(), I2cEvent::Kind::kSoftwareReset);
    release_bus();
    cr1_ = SWRST;
    cr2_ = oar1_ = oar2_ = dr_ = sr1_ = sr2_ = ccr_ = 0;
    trise_ = kTriseReset;
    return;
  }
  const uint32_t before = cr1_;
  if (!(value & PE)) {
    // START, STOP and ACK are held clear while the peripheral is off; the
    // chip would finish a transfer under way first, the model drops it.
    cr1_ = value & ~(START | STOP | ACK);
    if (before & PE) {
      // Runs only when PE goes from 1 to 0. Flags of the dropped transfer go, but AF and the other
      // error flags stay until software clears them.
      release_bus();
      sr1_ &= ~(SB | ADDR | BTF | RXNE | TXE);
      sr2_ = 0;
    }
    return;
  }
  // Stored before the requests run, because request_start reads STOP from cr1_ and request_stop
  // may clear it there again.
  cr1_ = value;
  if ((value & START) && !(before & START)) request_start();
  if ((value & STOP) && !(before & STOP)) request_stop();
}

uint32_t I2c::sr1_visible() {
  const uint32_t v = faults_.sr1(sr1_, in_transaction_);
  // Taken from the value handed to the program, not from sr1_: a flag that faults_ hides does not
  // count as seen and cannot be cleared by the next access.
  saw_sb_ = (v & SB) != 0;
  saw_addr_ = (v & ADDR) != 0;
  return v;
}

Model::RepeatedRead I2c::repeated_read(uint32_t offset) const {
  if (offset != SR1) return {};
  return faults_.repeated(sr1_, in_transaction_);
}

// Accounts for n SR1 reads in one go and leaves saw_sb_ and saw_addr_ set from the repeated value,
// so a following DR write or SR2 read still completes its sequence.
void I2c::skip_reads(uint32_t offset, uint64_t n) {
  if (offset != SR1 || n == 0) return;
  const uint32_t v = repeated_read(SR1).value;
  faults_.skip(n, in_transaction_);
  saw_sb_ = (v & SB) != 0;
  saw_addr_ = (v & ADDR) != 0;
}

void I2c::read_sr2() {
  // ADDR goes only if an SR1 read showed it first. Each SR2 read uses up that note, so a later one
  // needs a fresh SR1 read.
  const bool clears = saw_addr_ && (sr1_ & ADDR);
  saw_addr_ = false;
  if (!clears) return;
  sr1_ &= ~ADDR;
  faults_.next_step();
  data_phase_ = true;
  if (sr2_ & TRA) {
    sr1_ |= TXE;  // the data register is empty: the first byte goes straight out
  } else if (phase_ != Phase::kStart && phase_ != Phase::kStop) {
    // Reception starts here rather than at the address ACK, which gives software time to set ACK
    // or STOP before the first byte is clocked.
    begin_receive(now());
  }
}

// The value is an address if SB was seen in SR1, and data if a transmission is open with no START
// or STOP pending. Otherwise it just stays in dr_ and nothing is sent.
void I2c::write_dr(uint8_t value) {
  dr_ = value;
  sr1_ &= ~RXNE;
  if ((sr1_ & SB) && saw_sb_) {
    sr1_ &= ~SB;
    saw_sb_ = false;
    faults_.next_step();
    begin_byte(Phase::kAddress, value, now());
    return;
  }
  const bool transmitting = data_phase_ && (sr2_ & TRA) && phase_ != Phase::kStart && phase_ != Phase::kStop &&
                            !(cr1_ & (START | STOP));
  if (!transmitting) return;
  faults_.next_step();
  sr1_ &= ~BTF;
  // On an idle bus the byte moves straight to the shift register, so TXE stays set and a second
  // byte can be written at once. That one waits in dr_ with TXE clear until finish_byte takes it.
  if (phase_ == Phase::kFree) {
    begin_byte(Phase::kTransmit, value, now());
    sr1_ |= TXE;
  } else {
    dr_full_ = true;
    sr1_ &= ~TXE;
  }
}

uint8_t I2c::read_dr() {
  // Saved first, because a waiting byte may replace dr_ below.
  const auto v = static_cast<uint8_t>(dr_);
  if (!(sr1_ & RXNE)) return v;
  sr1_ &= ~RXNE;
  if (data_phase_ && !(sr2_ & TRA)) faults_.next_step();
  if (rx_pending_) {
    // The byte that waited in the shift register moves up, and the bus goes on.
    rx_pending_ = false;
    dr_ = shift_byte_;
    sr1_ = (sr1_ | RXNE) & ~BTF;
    if (phase_ != Phase::kStart && phase_ != Phase::kStop && !(cr1_ & (START | STOP))) begin_receive(now());
  }
  return v;
}

// ---- the bus -------------------------------------------------------------------

Time I2c::scl_period() const {
  const uint32_t pclk = rcc_.clocks().pclk1_hz;
  if (pclk == 0) return kNever;
  uint64_t c = ccr_ & kCcrValue;
  uint64_t pclk_periods;
  if (ccr_ & kCcrFastMode) {
    c = std::max<uint64_t>(c, 1);
    pclk_periods = (ccr_ & kCcrDuty) ? 25 * c : 3 * c;  // high 9, low 16 / high 1, low 2
  } else {
    c = std::max<uint64_t>(c, 4);
    pclk_periods = 2 * c;
  }
  return static_cast<Time>(pclk_periods * static_cast<uint64_t>(kPsPerSecond) / pclk);
}

Time I2c::half_period() const {
  const Time p = scl_period();
  return p == kNever ? kNever : p / 2;
}

Time I2c::byte_time() const {
  const Time p = scl_period();
  // Eight data bits and the acknowledge bit.
  return p == kNever ? kNever : 9 * p;
}

// Asked again for each byte, so pins that are remapped in the middle of a transfer turn into NACKs
// on writes and 0xFF on reads.
bool I2c::wired() const {
  for (int pin : {kSclPin, kSdaPin})
    if (port_b_.mode(pin) != Gpio::kAlternate || port_b_.alternate(pin) != kAlternate) return false;
  return true;
}

void I2c::request_start() {
  // A STOP requested, on the wire or waiting for the byte under way, ends
  // the transaction: this START begins the next one.
  const bool stopping = phase_ == Phase::kStop || (cr1_ & STOP);
  // With a STOP pending, the new transaction is opened now, but its START is left set in cr1_ for
  // finish_stop to send.
  if (!in_transaction_ || stopping) {
    faults_.begin_transaction();
    in_transaction_ = true;
    if (!stopping) begin(Phase::kStart, later(std::max(now(), bus_free_at_), half_period()));
    return;  // when stopping, the START follows the STOP
  }
  faults_.next_step();
  // A repeated START. If a byte is still under way, after_byte sends it when that byte ends.
  if (phase_ == Phase::kFree) begin(Phase::kStart, later(now(), scl_period()));
}

void I2c::request_stop() {
  if (!in_transaction_) {
    cr1_ &= ~STOP;  // nothing to end
    return;
  }
  // Otherwise after the START or the byte under way.
  if (phase_ == Phase::kFree) begin(Phase::kStop, later(now(), half_period()));
}

void I2c::begin(Phase phase, Time end) {
  phase_ = phase;
  phase_end_ = end;
}

void I2c::begin_byte(Phase kind, uint8_t byte, Time at) {
  shift_byte_ = byte;
  begin(kind, later(at, byte_time()));
}

void I2c::begin_receive(Time at) {
  // The device is asked for its byte when clocking begins, not when it ends. If no device is
  // sending, the undriven bus reads as 0xFF.
  const uint8_t byte = (device_sends_ && target_ && wired()) ? target_->on_read() : 0xFF;
  begin_byte(Phase::kReceive, byte, at);
}

// The bus is free again after a byte: a STOP or START requested meanwhile goes out.
void I2c::after_byte(Time at) {
  // STOP goes first when both are pending; finish_stop then finds START still set and sends it.
  if (cr1_ & STOP) {
    begin(Phase::kStop, later(at, half_period()));
  } else if (cr1_ & START) {
    begin(Phase::kStart, later(at, scl_period()));
  }
}

void I2c::clear_transfer() {
  data_phase_ = dr_full_ = rx_pending_ = device_sends_ = false;
  target_ = nullptr;
}

void I2c::finish_start(Time at) {
  begin(Phase::kFree, kNever);
  // MSL still set from an earlier START marks this one as repeated, so the event is recorded
  // before MSL is set below.
  record(at, (sr2_ & MSL) ? I2cEvent::Kind::kRepeatedStart : I2cEvent::Kind::kStart);
  cr1_ &= ~START;
  sr1_ = (sr1_ | SB) & ~(TXE | BTF);
  sr2_ |= MSL | BUSY;
  // An SR1 read made before this START must not count towards clearing the new SB.
  saw_sb_ = false;
  clear_transfer();
  if (cr1_ & STOP) begin(Phase::kStop, later(at, half_period()));
}

void I2c::finish_byte(Time at) {
  // Saved because begin overwrites phase_. The bus is marked free first, and the branches below
  // may start the next phase from time at, so back-to-back bytes leave no gap.
  const Phase kind = phase_;
  begin(Phase::kFree, kNever);
  const bool ending = (cr1_ & (START | STOP)) != 0;
  switch (kind) {
    case Phase::kAddress: {
      const bool read = shift_byte_ & 1;
      I2cDevice *d = wired() ? find(static_cast<uint8_t>(shift_byte_ >> 1)) : nullptr;
      const bool ack = d && d->on_address(read);
      record(at, I2cEvent::Kind::kAddress, shift_byte_, ack);
      if (ack) {
        target_ = d;
        device_sends_ = read;
        sr1_ |= ADDR;
        sr2_ = read ? (sr2_ & ~TRA) : (sr2_ | TRA);
      } else {
        target_ = nullptr;
        sr1_ |= AF;
      }
      // With nothing pending the bus now idles until software clears ADDR, or until it reacts to
      // AF.
      after_byte(at);
      break;
    }
    case Phase::kTransmit: {
      const bool ack = target_ && wired() && target_->on_write(shift_byte_);
      record(at, I2cEvent::Kind::kWrite, shift_byte_, ack);
      if (!ack) {
        sr1_ |= AF;
        // After a NACK further DR writes send nothing until a new address has been acknowledged
        // and ADDR cleared.
        data_phase_ = false;
      } else if (dr_full_ && !ending) {
        dr_full_ = false;
        sr1_ |= TXE;
        begin_byte(Phase::kTransmit, static_cast<uint8_t>(dr_), at);
        break;
      } else if (!dr_full_) {
        sr1_ |= BTF;
      }
      after_byte(at);
      break;
    }
    case Phase::kReceive: {
      const bool ack = (cr1_ & ACK) != 0;
      record(at, I2cEvent::Kind::kRead, shift_byte_, ack);
      device_sends_ = device_sends_ && ack;  // a device lets go of the bus after a NACK
      // The previous byte is still unread, so this one waits in shift_byte_ and clocking stops.
      // read_dr moves it up and resumes reception.
      if (sr1_ & RXNE) {
        rx_pending_ = true;
        sr1_ |= BTF;
      } else {
        dr_ = shift_byte_;
        sr1_ |= RXNE;
      }
      if (ending) {
        after_byte(at);
      } else if (!rx_pending_) {
        begin_receive(at);  // the master clocks the next byte in unless told to stop
      }
      break;
    }
    default: break;
  }
}

void I2c::finish_stop(Time at) {
  begin(Phase::kFree, kNever);
  record(at, I2cEvent::Kind::kStop);
  cr1_ &= ~STOP;
  sr1_ &= ~(SB | ADDR | BTF | TXE);
  sr2_ &= ~(MSL | BUSY | TRA);
  // Each device hears the STOP, not just the addressed one.
  for (auto &d : devices_) d->on_stop();
  clear_transfer();
  bus_free_at_ = later(at, half_period());
  if (cr1_ & START) {
    // With a 10 µs period the bus is free 5 µs after the STOP and this START completes 5 µs later.
    // in_transaction_ stays set because request_start has already opened the new transaction.
    begin(Phase::kStart, later(bus_free_at_, half_period()));  // the transaction requested meanwhile
  } else {
    in_transaction_ = false;
  }
}

// Drops whatever is on the wire without recording a STOP. The devices still get on_stop if a
// transfer was open, so they do not stay in the middle of one.
void I2c::release_bus() {
  if (in_transaction_ || (sr2_ & BUSY))
    for (auto &d : devices_) d->on_stop();
  in_transaction_ = false;
  begin(Phase::kFree, kNever);
  clear_transfer();
  saw_sb_ = saw_addr_ = false;
  bus_free_at_ = now();
}

void I2c::advance(Time now) {
  while (phase_end_ <= now) {
    // Phases finish at their own end time, not at now, so event times do not depend on how far the
    // caller jumps. The loop ends once the bus is free, as phase_end_ is then kNever, or once a
    // phase ends later than now.
    const Time t = phase_end_;
    switch (phase_) {
      case Phase::kStop: finish_stop(t); break;
      case Phase::kStart: finish_start(t); break;
      default: finish_byte(t); break;
    }
  }
}

Time I2c::next_event() const { return phase_end_; }

void I2c::record(Time at, I2cEvent::Kind kind, uint8_t byte, bool ack) { history_.push_back({at, kind, byte, ack}); }

I2cDevice *I2c::find(uint8_t address7) const {
  for (const auto &d : devices_)
    if (d->address() == address7) return d.get();
  return nullptr;
}

}  // namespace vboard

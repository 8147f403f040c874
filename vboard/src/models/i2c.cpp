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

std::string hex2(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}
}  // namespace

std::string to_string(const I2cEvent &e) {
  const char *ack = e.ack ? "ACK" : "NACK";
  switch (e.kind) {
    case I2cEvent::Kind::kStart: return "START";
    case I2cEvent::Kind::kRepeatedStart: return "repeated START";
    case I2cEvent::Kind::kAddress:
      return "address 0x" + hex2(e.byte) + ((e.byte & 1) ? " (read) " : " (write) ") + ack;
    case I2cEvent::Kind::kWrite: return "write 0x" + hex2(e.byte) + " " + ack;
    case I2cEvent::Kind::kRead: return "read 0x" + hex2(e.byte) + " " + ack;
    case I2cEvent::Kind::kStop: return "STOP";
    case I2cEvent::Kind::kSoftwareReset: return "software reset";
    case I2cEvent::Kind::kReset: return "peripheral reset";
  }
  return "?";
}

std::string transcript(const std::vector<I2cEvent> &events, size_t from) {
  std::string s;
  for (size_t i = from; i < events.size(); ++i) {
    const I2cEvent &e = events[i];
    const char *ack = e.ack ? " A" : " N";
    std::string word;
    switch (e.kind) {
      case I2cEvent::Kind::kStart: word = "S"; break;
      case I2cEvent::Kind::kRepeatedStart: word = "Sr"; break;
      case I2cEvent::Kind::kAddress:
      case I2cEvent::Kind::kWrite: word = hex2(e.byte) + ack; break;
      case I2cEvent::Kind::kRead: word = "[" + hex2(e.byte) + "]" + ack; break;
      case I2cEvent::Kind::kStop: word = "P"; break;
      case I2cEvent::Kind::kSoftwareReset: word = "SWRST"; break;
      case I2cEvent::Kind::kReset: word = "RESET"; break;
    }
    if (!s.empty()) s += ' ';
    s += word;
  }
  return s;
}

I2c::I2c(const Rcc &rcc, const Gpio &port_b, const Time *now)
    : Model("I2C1", kBase, 0x400), rcc_(rcc), port_b_(port_b), now_(now) {
  reset();
}

// ---- registers ---------------------------------------------------------------

void I2c::reset() {
  record(now(), I2cEvent::Kind::kReset);
  release_bus();
  cr1_ = cr2_ = oar1_ = oar2_ = dr_ = sr1_ = sr2_ = ccr_ = 0;
  trise_ = kTriseReset;
}

void I2c::power_on() {
  reset();
  for (auto &d : devices_) d->power_on();
  history_.clear();
  transactions_ = step_ = step_sr1_reads_ = 0;
  bus_free_at_ = 0;
}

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
  if ((lanes & 0xFFFF) == 0) return;  // the upper half-words are reserved
  if ((cr1_ & SWRST) && offset != CR1) return;  // held in reset
  const bool enabled = (cr1_ & PE) != 0;
  switch (offset) {
    case CR1: write_cr1(merge(cr1_, value, lanes, kCr1Writable)); break;
    case CR2: cr2_ = merge(cr2_, value, lanes, kCr2Writable); break;
    case OAR1: oar1_ = merge(oar1_, value, lanes, kOar1Writable); break;
    case OAR2: oar2_ = merge(oar2_, value, lanes, kOar2Writable); break;
    case DR: write_dr(static_cast<uint8_t>(value)); break;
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
}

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
      release_bus();
      sr1_ &= ~(SB | ADDR | BTF | RXNE | TXE);
      sr2_ = 0;
    }
    return;
  }
  cr1_ = value;
  if ((value & START) && !(before & START)) request_start();
  if ((value & STOP) && !(before & STOP)) request_stop();
}

uint32_t I2c::sr1_visible() {
  uint32_t v = sr1_;
  if (in_fault_step()) {
    ++step_sr1_reads_;
    if (step_sr1_reads_ < wait_fault->polls) v &= ~wait_fault->flags;
  }
  saw_sb_ = (v & SB) != 0;
  saw_addr_ = (v & ADDR) != 0;
  return v;
}

Model::RepeatedRead I2c::repeated_read(uint32_t offset) const {
  if (offset != SR1) return {};
  if (!in_fault_step()) return {sr1_, UINT64_MAX};
  // The reads counted next, next + 1, ... are masked below the chosen poll.
  const uint64_t next = static_cast<uint64_t>(step_sr1_reads_) + 1;
  if (next > UINT32_MAX) return {};
  if (next < wait_fault->polls) return {sr1_ & ~wait_fault->flags, wait_fault->polls - next};
  return {sr1_, UINT32_MAX - next + 1};
}

void I2c::skip_reads(uint32_t offset, uint64_t n) {
  if (offset != SR1 || n == 0) return;
  const uint32_t v = repeated_read(SR1).value;
  if (in_fault_step()) step_sr1_reads_ += static_cast<uint32_t>(n);
  saw_sb_ = (v & SB) != 0;
  saw_addr_ = (v & ADDR) != 0;
}

void I2c::read_sr2() {
  const bool clears = saw_addr_ && (sr1_ & ADDR);
  saw_addr_ = false;
  if (!clears) return;
  sr1_ &= ~ADDR;
  next_step();
  data_phase_ = true;
  if (sr2_ & TRA) {
    sr1_ |= TXE;  // the data register is empty: the first byte goes straight out
  } else if (start_at_ == kNever && stop_at_ == kNever) {
    begin_receive(now());
  }
}

void I2c::write_dr(uint8_t value) {
  dr_ = value;
  sr1_ &= ~RXNE;
  if ((sr1_ & SB) && saw_sb_) {
    sr1_ &= ~SB;
    saw_sb_ = false;
    next_step();
    begin_byte(Shift::kAddress, value, now());
    return;
  }
  const bool transmitting = data_phase_ && (sr2_ & TRA) && start_at_ == kNever && stop_at_ == kNever &&
                            !(cr1_ & (START | STOP));
  if (!transmitting) return;
  next_step();
  sr1_ &= ~BTF;
  if (shift_ == Shift::kNone) {
    begin_byte(Shift::kTransmit, value, now());
    sr1_ |= TXE;
  } else {
    dr_full_ = true;
    sr1_ &= ~TXE;
  }
}

uint8_t I2c::read_dr() {
  const auto v = static_cast<uint8_t>(dr_);
  if (!(sr1_ & RXNE)) return v;
  sr1_ &= ~RXNE;
  if (data_phase_ && !(sr2_ & TRA)) next_step();
  if (rx_pending_) {
    // The byte that waited in the shift register moves up, and the bus goes on.
    rx_pending_ = false;
    dr_ = shift_byte_;
    sr1_ = (sr1_ | RXNE) & ~BTF;
    if (start_at_ == kNever && stop_at_ == kNever && !(cr1_ & (START | STOP))) begin_receive(now());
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
  return p == kNever ? kNever : 9 * p;
}

bool I2c::wired() const {
  for (int pin : {kSclPin, kSdaPin})
    if (port_b_.mode(pin) != Gpio::kAlternate || port_b_.alternate(pin) != kAlternate) return false;
  return true;
}

bool I2c::in_fault_step() const {
  return wait_fault && in_transaction_ && transactions_ == wait_fault->transaction && step_ == wait_fault->step;
}

void I2c::next_step() {
  ++step_;
  step_sr1_reads_ = 0;
}

void I2c::request_start() {
  // A STOP requested, on the wire or waiting for the byte under way, ends
  // the transaction: this START begins the next one.
  const bool stopping = stop_at_ != kNever || (cr1_ & STOP);
  if (!in_transaction_ || stopping) {
    ++transactions_;
    step_ = 0;
    next_step();
    in_transaction_ = true;
    if (!stopping) start_at_ = later(std::max(now(), bus_free_at_), half_period());
    return;  // when stopping, the START follows the STOP
  }
  next_step();
  if (shift_ == Shift::kNone && start_at_ == kNever) start_at_ = later(now(), scl_period());
}

void I2c::request_stop() {
  if (!in_transaction_) {
    cr1_ &= ~STOP;  // nothing to end
    return;
  }
  // Otherwise after the START or the byte under way.
  if (shift_ == Shift::kNone && start_at_ == kNever && stop_at_ == kNever) stop_at_ = later(now(), half_period());
}

void I2c::begin_byte(Shift kind, uint8_t byte, Time at) {
  shift_ = kind;
  shift_byte_ = byte;
  byte_at_ = later(at, byte_time());
}

void I2c::begin_receive(Time at) {
  const uint8_t byte = (device_sends_ && target_ && wired()) ? target_->on_read() : 0xFF;
  begin_byte(Shift::kReceive, byte, at);
}

void I2c::after_byte(Time at) {
  if (cr1_ & STOP) {
    stop_at_ = later(at, half_period());
  } else if ((cr1_ & START) && start_at_ == kNever) {
    start_at_ = later(at, scl_period());
  }
}

void I2c::finish_start(Time at) {
  start_at_ = kNever;
  record(at, (sr2_ & MSL) ? I2cEvent::Kind::kRepeatedStart : I2cEvent::Kind::kStart);
  cr1_ &= ~START;
  sr1_ = (sr1_ | SB) & ~(TXE | BTF);
  sr2_ |= MSL | BUSY;
  saw_sb_ = false;
  data_phase_ = dr_full_ = rx_pending_ = device_sends_ = false;
  if (cr1_ & STOP) stop_at_ = later(at, half_period());
}

void I2c::finish_byte(Time at) {
  const Shift kind = shift_;
  shift_ = Shift::kNone;
  byte_at_ = kNever;
  const bool ending = (cr1_ & (START | STOP)) != 0;
  switch (kind) {
    case Shift::kAddress: {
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
      after_byte(at);
      break;
    }
    case Shift::kTransmit: {
      const bool ack = target_ && wired() && target_->on_write(shift_byte_);
      record(at, I2cEvent::Kind::kWrite, shift_byte_, ack);
      if (!ack) {
        sr1_ |= AF;
        data_phase_ = false;
      } else if (dr_full_ && !ending) {
        dr_full_ = false;
        sr1_ |= TXE;
        begin_byte(Shift::kTransmit, static_cast<uint8_t>(dr_), at);
        break;
      } else if (!dr_full_) {
        sr1_ |= BTF;
      }
      after_byte(at);
      break;
    }
    case Shift::kReceive: {
      const bool ack = (cr1_ & ACK) != 0;
      record(at, I2cEvent::Kind::kRead, shift_byte_, ack);
      device_sends_ = device_sends_ && ack;  // a device lets go of the bus after a NACK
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
    case Shift::kNone: break;
  }
}

void I2c::finish_stop(Time at) {
  stop_at_ = kNever;
  record(at, I2cEvent::Kind::kStop);
  cr1_ &= ~STOP;
  sr1_ &= ~(SB | ADDR | BTF | TXE);
  sr2_ &= ~(MSL | BUSY | TRA);
  for (auto &d : devices_) d->on_stop();
  target_ = nullptr;
  data_phase_ = dr_full_ = rx_pending_ = device_sends_ = false;
  bus_free_at_ = later(at, half_period());
  if (cr1_ & START) {
    start_at_ = later(bus_free_at_, half_period());  // the transaction requested meanwhile
  } else {
    in_transaction_ = false;
  }
}

void I2c::release_bus() {
  if (in_transaction_ || (sr2_ & BUSY))
    for (auto &d : devices_) d->on_stop();
  in_transaction_ = false;
  shift_ = Shift::kNone;
  start_at_ = byte_at_ = stop_at_ = kNever;
  target_ = nullptr;
  data_phase_ = dr_full_ = rx_pending_ = device_sends_ = false;
  saw_sb_ = saw_addr_ = false;
  bus_free_at_ = now();
}

void I2c::advance(Time now) {
  while (true) {
    const Time t = next_event();
    if (t > now) break;
    if (t == stop_at_) {
      finish_stop(t);
    } else if (t == start_at_) {
      finish_start(t);
    } else {
      finish_byte(t);
    }
  }
}

Time I2c::next_event() const { return std::min({start_at_, byte_at_, stop_at_}); }

void I2c::record(Time at, I2cEvent::Kind kind, uint8_t byte, bool ack) { history_.push_back({at, kind, byte, ack}); }

I2cDevice *I2c::find(uint8_t address7) const {
  for (const auto &d : devices_)
    if (d->address() == address7) return d.get();
  return nullptr;
}

}  // namespace vboard

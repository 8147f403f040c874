#include "vboard/models/spi_i2s.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {
constexpr uint16_t TXDMAEN = 1u << 1;
constexpr uint16_t TXE = 1u << 1, CHSIDE = 1u << 2, BSY = 1u << 7;
constexpr uint16_t CHLEN = 1u << 0, I2SE = 1u << 10, I2SMOD = 1u << 11;
constexpr uint16_t MCKOE = 1u << 9;
constexpr uint16_t kCrcprReset = 0x0007, kI2sprReset = 0x0002;
constexpr uint32_t kCr2Writable = 0x00F7, kI2scfgrWritable = 0x0FBF, kI2sprWritable = 0x03FF;
constexpr uint16_t kMasterTransmit = 2;  // I2SCFG
constexpr uint16_t SPE = 1u << 6;
constexpr uint16_t RXDMAEN = 1u << 0, ERRIE = 1u << 5, RXNEIE = 1u << 6, TXEIE = 1u << 7;
constexpr uint16_t kPcmStandard = 3;  // I2SSTD

std::string hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// CR2 bits the model has no behaviour for: the peripheral's own interrupt and reception.
struct Cr2Bit {
  uint16_t bit;
  const char *what;
};
constexpr Cr2Bit kUnmodelledCr2[] = {{TXEIE, "the TXE interrupt (CR2.TXEIE"},
                                     {RXNEIE, "the RXNE interrupt (CR2.RXNEIE"},
                                     {ERRIE, "the error interrupt (CR2.ERRIE"},
                                     {RXDMAEN, "the receive DMA request (CR2.RXDMAEN"}};
}  // namespace

SpiI2s::SpiI2s(std::string name, uint32_t base, const Rcc &rcc) : Model(std::move(name), base, 0x400), rcc_(rcc) {
  reset();
}

void SpiI2s::connect_tx_dma(Dma *dma, int stream, int channel) {
  dma_ = dma;
  dma_stream_ = stream;
  dma_channel_ = channel;
}

void SpiI2s::reset() {
  stop();
  cr1_ = cr2_ = i2scfgr_ = 0;
  crcpr_ = kCrcprReset;
  i2spr_ = kI2sprReset;
  tx_ = 0;
  tx_full_ = false;
}

void SpiI2s::power_on() {
  reset();
  now_ = 0;
  next_slot_ = 0;
  runs_.clear();
  slots_.clear();
  slot_count_ = underruns_ = 0;
  first_underrun_.reset();
  first_frame_.reset();
  frame_rate_hz_ = 0;
}

uint32_t SpiI2s::reg(uint32_t offset) const {
  switch (offset) {
    case CR1: return cr1_;
    case CR2: return cr2_;
    case SR: return (tx_full_ ? 0 : TXE) | ((running_ && (next_slot_ & 1)) ? CHSIDE : 0) | (running_ ? BSY : 0);
    case CRCPR: return crcpr_;
    case I2SCFGR: return i2scfgr_;
    case I2SPR: return i2spr_;
    default: return 0;  // DR (nothing is received), RXCRCR, TXCRCR
  }
}

uint32_t SpiI2s::read_reg(uint32_t offset) { return reg(offset); }

void SpiI2s::write_reg(uint32_t offset, uint32_t value, uint32_t lanes) {
  switch (offset) {
    case CR1:
      cr1_ = static_cast<uint16_t>(merge(cr1_, value, lanes, 0xFFFF));
      if (cr1_ & SPE) refuse("SPI mode (CR1.SPE in CR1 " + hex4(cr1_) + ") is not modelled");
      break;
    case CR2:
      cr2_ = static_cast<uint16_t>(merge(cr2_, value, lanes, kCr2Writable));
      for (const auto &b : kUnmodelledCr2)
        if (cr2_ & b.bit) refuse(std::string(b.what) + " in CR2 " + hex4(cr2_) + ") is not modelled");
      if (dma_ && dma_request()) dma_->request(dma_stream_, dma_channel_, now_);
      break;
    case DR:
      if (lanes & 0xFFFF) {
        tx_ = static_cast<uint16_t>(merge(tx_, value, lanes, 0xFFFF));
        tx_full_ = true;
      }
      break;
    case CRCPR: crcpr_ = static_cast<uint16_t>(merge(crcpr_, value, lanes, 0xFFFF)); break;
    case I2SCFGR: {
      const uint16_t before = i2scfgr_;
      const bool was_on = before & I2SE;
      i2scfgr_ = static_cast<uint16_t>(merge(i2scfgr_, value, lanes, kI2scfgrWritable));
      const bool on = i2scfgr_ & I2SE;
      if (was_on && on && ((i2scfgr_ ^ before) & ~I2SE)) {
        refuse("I2SCFGR changed to " + hex4(i2scfgr_) + " while I2SE is set is not modelled");
        return;
      }
      if (on && !was_on) start();
      if (!on && was_on) stop();
      break;
    }
    case I2SPR: {
      const uint16_t before = i2spr_;
      i2spr_ = static_cast<uint16_t>(merge(i2spr_, value, lanes, kI2sprWritable));
      if ((i2scfgr_ & I2SE) && i2spr_ != before)
        refuse("I2SPR changed to " + hex4(i2spr_) + " while I2SE is set is not modelled");
      break;
    }
    default: break;  // SR, RXCRCR and TXCRCR are read-only here
  }
}

std::string SpiI2s::unfollowed() const {
  const std::string in = " in I2SCFGR " + hex4(i2scfgr_) + ")";
  if (!(i2scfgr_ & I2SMOD)) return "SPI mode (I2SCFGR.I2SMOD clear" + in + " is not modelled";
  const uint32_t cfg = (i2scfgr_ >> 8) & 3;
  if (cfg != kMasterTransmit) {
    static const char *const kModes[] = {"slave transmit", "slave receive", "", "master receive"};
    return std::string("I2S ") + kModes[cfg] + " (I2SCFGR.I2SCFG = " + std::to_string(cfg) + in + " is not modelled";
  }
  const uint32_t datlen = (i2scfgr_ >> 1) & 3;
  if (datlen != 0)
    return "I2S data length " +
           std::string(datlen == 1   ? "24"
                       : datlen == 2 ? "32"
                                     : "reserved") +
           " (I2SCFGR.DATLEN = " + std::to_string(datlen) + in + " is not modelled";
  if (((i2scfgr_ >> 4) & 3) == kPcmStandard) return "the PCM standard (I2SCFGR.I2SSTD = 3" + in + " is not modelled";
  if ((i2spr_ & 0xFF) < 2) return "I2SDIV below 2 (forbidden, I2SPR " + hex4(i2spr_) + ") is not modelled";
  return {};
}

// The transmitter runs as master with 16-bit data; the model refuses the
// other modes. Without an I2S clock the lines stay quiet.
void SpiI2s::start() {
  const std::string why = unfollowed();
  if (!why.empty()) {
    refuse(why);
    return;
  }
  const uint32_t i2s_hz = rcc_.clocks().i2s_hz;
  const uint32_t div = i2spr_ & 0xFF;
  if (i2s_hz == 0) return;
  const uint64_t d = 2 * div + ((i2spr_ >> 8) & 1);
  // With the master clock on a frame lasts 256 I2S clocks per D, otherwise
  // two per bit of its two channels.
  const uint64_t clocks_per_frame = (i2spr_ & MCKOE) ? 256 : ((i2scfgr_ & CHLEN) ? 64 : 32);
  const uint64_t slot_ps_num = clocks_per_frame * d * static_cast<uint64_t>(kPsPerSecond) / 2;
  slot_ = {slot_ps_num / i2s_hz, slot_ps_num % i2s_hz, i2s_hz};
  frame_rate_hz_ = static_cast<double>(i2s_hz) / static_cast<double>(clocks_per_frame * d);
  running_ = true;
  next_slot_ = 0;
  next_start_ = now_;
  next_rest_ = 0;
  runs_.push_back({slot_count_, now_, slot_});
  if (!first_frame_) first_frame_ = now_;
  run_slots(now_);
  if (on_start) on_start();
}

void SpiI2s::stop() {
  if (!running_) return;
  if (next_slot_ & 1) send(0, now_);
  running_ = false;
}

Time SpiI2s::slot_start(uint64_t index) const {
  auto run = std::upper_bound(runs_.begin(), runs_.end(), index,
                              [](uint64_t i, const Run &r) { return i < r.first_slot; });
  if (run == runs_.begin()) return 0;
  --run;
  return run->t0 + static_cast<Time>(run->slot.until(index - run->first_slot));
}

// The same floor(k * length) as SlotLength::until, one slot on.
void SpiI2s::step() {
  ++next_slot_;
  next_start_ += static_cast<Time>(slot_.whole);
  next_rest_ += slot_.rest;
  if (next_rest_ >= slot_.den) {
    next_rest_ -= slot_.den;
    ++next_start_;
  }
}

// m and rest are below 2^32 and next_rest_ below den, so m * rest + next_rest_
// fits in 64 bits; so it does in skip().
Time SpiI2s::slot_after(uint32_t m) const {
  return next_start_ + static_cast<Time>(m * slot_.whole + (next_rest_ + m * slot_.rest) / slot_.den);
}

void SpiI2s::skip(uint32_t m) {
  const uint64_t rest = next_rest_ + m * slot_.rest;
  next_slot_ += m;
  next_start_ += static_cast<Time>(m * slot_.whole + rest / slot_.den);
  next_rest_ = rest % slot_.den;
}

// Runs start on an even count, so the count's parity tells left from right.
void SpiI2s::send(uint16_t v, Time start) {
  if (record) slots_.push_back(v);
  if (slot_count_ & 1) {
    const Frame f{left_start_, left_, v};
    for (FrameSink *s : sinks_) s->frame(f);
  } else {
    left_ = v;
    left_start_ = start;
  }
  ++slot_count_;
}

void SpiI2s::run_slots(Time now) {
  while (running_ && next_start_ <= now) {
    const Time start = next_start_;
    uint16_t v = 0;
    if (tx_full_) {
      v = tx_;
      tx_full_ = false;
    } else {
      if (!first_underrun_) first_underrun_ = slot_count_;
      ++underruns_;
    }
    send(v, start);
    step();
    if (dma_ && dma_request()) {
      dma_->request(dma_stream_, dma_channel_, start);
      // The transfer reached the buffer: so can the ones that follow it.
      if (bulk && tx_full_) run_batch(now);
    }
  }
}

// Each slot sends the buffer, and its request is served at its start with
// the next half-word, so the buffer stays full: the batch's slots send the
// buffer and then its items, and the buffer keeps the last item taken.
void SpiI2s::run_batch(Time now) {
  const Dma::Batch b = dma_->batch(dma_stream_, dma_channel_, base() + DR);
  const uint32_t n = due(now, b.items);
  if (n == 0) return;
  auto item = [&b](uint32_t i) {
    const uint8_t *q = b.data + static_cast<size_t>(i) * b.stride;
    return static_cast<uint16_t>(q[0] | q[1] << 8);
  };
  const Time last = slot_after(n - 1);
  if (record || !sinks_.empty()) {
    for (uint32_t i = 0; i < n; ++i) {
      send(i ? item(i - 1) : tx_, next_start_);
      step();
    }
  } else {
    // Nothing takes the slots: the count moves on, and an open frame keeps its left slot.
    slot_count_ += n;
    if (slot_count_ & 1) {
      left_ = n > 1 ? item(n - 2) : tx_;
      left_start_ = last;
    }
    skip(n);
  }
  tx_ = item(n - 1);
  dma_->batch_served(dma_stream_, n, last);
}

uint32_t SpiI2s::due(Time now, uint32_t most) const {
  if (most == 0 || next_start_ > now) return 0;
  if (slot_after(most - 1) <= now) return most;
  uint32_t lo = 1, hi = most - 1;  // slots below lo have begun, slot hi has not
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (slot_after(mid) <= now)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void SpiI2s::advance(Time now) {
  now_ = now;
  run_slots(now);
}

Time SpiI2s::next_event() const {
  if (!running_ || !dma_ || !(cr2_ & TXDMAEN)) return kNever;
  const uint32_t n = dma_->transfers_to_event(dma_stream_, dma_channel_);
  return n ? slot_after(n - 1) : kNever;
}

bool SpiI2s::dma_request() const { return !tx_full_ && (cr2_ & TXDMAEN); }

}  // namespace vboard
